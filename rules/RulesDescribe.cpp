// The rules and expectations as understood, and the errors, in words: for the probe's --rules and
// --verify and the trace build's rules line.
#include "Rules.h"
#include "RulesText.h"
#include "RulesWords.h"

namespace rules {

void FormatError(const Error& error, char* buffer, std::size_t size)
{
    Text text(buffer, size);
    if (error.line != 0)
        text.Append("line ")
            .AppendNumber(error.line)
            .Append(", column ")
            .AppendNumber(error.column)
            .Append(": ");
    text.Append(error.what);
}

void Describe(const Expectation& expectation, const Function* functions, std::size_t functionCount,
              char* buffer, std::size_t size)
{
    Text text(buffer, size);
    const ExpectationWord* row = nullptr;
    // The first row of the table whose kind matches supplies the wording; a kind with no row
    // appends nothing.
    for (std::size_t i = 0; i < expectationWordCount && !row; ++i)
        if (expectationWords[i].kind == expectation.kind)
            row = &expectationWords[i];
    if (!row)
        return;
    // Rows that name a rule keep in functions the functions that must follow, which their own
    // describe writes, so P is written only for the other rows.
    if (!row->namesRule) {
        const std::size_t known = functionCount < maxFunctions ? functionCount : maxFunctions;
        // The mask of every function a rule can name, capped at 32 bits: for 5 functions, (1 << 5)
        // - 1 = 0x1F. The case of 32 is taken apart because shifting 1u by 32 is undefined.
        const std::uint32_t all = known == 32 ? ~0u : (1u << known) - 1;
        if (expectation.functions == all)
            text.Append("every function"); // a list of all would hide what the line says
        else
            text.AppendFunctions(expectation.functions, functions, functionCount, " ");
    }
    row->describe(text, expectation, FunctionTable{functions, functionCount});
}

void Describe(const Rule& rule, const Function* functions, std::size_t functionCount, char* buffer,
              std::size_t size)
{
    Text text(buffer, size);
    text.AppendFunctions(rule.functions, functions, functionCount, " ").Append(": answers ");
    if (rule.keepsAnswer)
        text.Append("as the function does");
    else
        text.AppendSigned(rule.answer);
    // Only options whose bit is in given, those written in the file, are shown, in the table's
    // order rather than the line's; field is a pointer to the Rule member the option fills.
    for (std::size_t i = 0; i < optionWordCount; ++i) {
        const OptionWord& option = optionWords[i];
        if (rule.given & option.bit) {
            text.Append(", ").Append(option.word).Append("=");
            option.value->show(text, rule.*option.field);
        }
    }
}

} // namespace rules
