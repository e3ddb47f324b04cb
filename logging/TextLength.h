#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The length of a zero-terminated text counted a word at a time: msvcrt's strlen, which the Windows
// build would call, reads one byte at a time. Reads only whole aligned words, and an aligned word
// never crosses into a page the text does not reach. The bytes of the first word that lie before the
// text are set to 0xFF, which no test for a zero byte takes for one. x86 is little-endian: the lowest
// flagged byte is the first zero.
inline std::size_t CountLengthByWords(const char* text)
{
    using Word = std::uintptr_t;
    constexpr Word ones = ~Word(0) / 0xFF; // 0x01 in every byte
    constexpr Word highs = ones << 7;      // 0x80 in every byte
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(text);
    const std::uintptr_t misalignment = address % sizeof(Word);
    const char* at = reinterpret_cast<const char*>(address - misalignment);
    Word word;
    std::memcpy(&word, at, sizeof word);
    word |= (Word(1) << (misalignment * 8)) - 1;
    for (;;) {
        // A byte's high bit survives in zeros only where the byte is zero or lies above a zero byte.
        const Word zeros = (word - ones) & ~word & highs;
        if (zeros != 0) {
            const unsigned bit = sizeof(Word) == 8
                                     ? static_cast<unsigned>(__builtin_ctzll(zeros))
                                     : static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(zeros)));
            return static_cast<std::size_t>(at - text) + bit / 8;
        }
        at += sizeof word;
        std::memcpy(&word, at, sizeof word);
    }
}

// The length the library counts with: word by word in the Windows build; natively the C library's
// strlen, which already reads whole words and which the sanitizers know.
inline std::size_t TextLength(const char* text)
{
#ifdef _WIN32
    return CountLengthByWords(text);
#else
    return std::strlen(text);
#endif
}
