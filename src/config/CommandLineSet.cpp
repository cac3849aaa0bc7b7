#include "config/CommandLineSet.h"

#include <cstdlib>

int CommandLineSet(const wxString& argument)
{
    // strtol, like the C conversion the setting has always used: "1abc" is 1,
    // letters are 0; the result is taken as unsigned so negatives fall out.
    const long value = std::strtol(argument.utf8_string().c_str(), nullptr, 10);
    const unsigned long asUnsigned = static_cast<unsigned long>(value);
    return asUnsigned <= 1 ? static_cast<int>(asUnsigned) : -1;
}
