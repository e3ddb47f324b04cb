#pragma once

// Inside the rules library: the words of the rules file, one row each. A row carries the word, how its
// value is read and how it is described; the grammar and the descriptions walk these tables, so a new
// option or expectation kind is a new row (and, for an expectation, its judgement in verify/).

#include <cstddef>
#include <cstdint>

#include "Rules.h"
#include "RulesText.h"

namespace rules {

struct OptionWord;

// How an option's value is read and shown: a whole number, or a probability.
struct OptionValue {
    // The value of text, false when it is not one the option takes.
    bool (*read)(Span text, const OptionWord& option, std::uint32_t& value);
    // What the option takes, for its error: "a whole number from 1 to 4294967295".
    void (*takes)(Text& text, const OptionWord& option);
    void (*show)(Text& text, std::uint32_t value);
};

// "name=value" after a rule's answer.
struct OptionWord {
    const char* word;
    OptionBit bit;
    std::uint32_t Rule::*field;
    std::uint32_t least; // the bounds of a whole number
    std::uint32_t most;
    const OptionValue* value;
    const char* synopsis; // the word with its value, as a message lists it: "after=N"
};

extern const OptionWord optionWords[];
extern const std::size_t optionWordCount;

// What follows an expectation's word on its line, read by the grammar.
enum class ExpectationValue : std::uint8_t {
    nothing,      // "expect P none"
    count,        // "expect P exactly N": count
    functions,    // "expect P after F|G": awaited
    milliseconds, // "expect P gap-at-least T": gapMilliseconds
    next,         // "expect rule N next F|G": functions
    // "expect rule N then F|G within T [same-thread]": functions, withinMilliseconds, sameThread
    reaction
};

// The functions of a description: the table the file was read with.
struct FunctionTable {
    const Function* functions;
    std::size_t count;
};

// One kind of expectation line: "expect P WORD ...", or "expect rule N WORD ..." for a row that names
// a rule.
struct ExpectationWord {
    const char* word;
    Expect kind;
    ExpectationValue value;
    bool namesRule;
    const char* implied;  // a function the word stands for: after-init's BT_Init as awaited
    const char* synopsis; // the word with its value, as a message lists it: "at-least N"
    // What the line states, after "P" (the grammar's functions, or "every function") or, for a row that
    // names a rule, from the start.
    void (*describe)(Text& text, const Expectation& expectation, FunctionTable table);
};

extern const ExpectationWord expectationWords[];
extern const std::size_t expectationWordCount;

} // namespace rules
