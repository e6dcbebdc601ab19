// A caller of the library that exports C++ functions of its own, as a
// C++ program linked with -rdynamic does (pt exports C names alone), so
// that the symbol show has mangled names to demangle. It enters its
// symbols and exits with the library's answer.
#include "perflib.h"

namespace caller {

struct Table {
    int find(const char *name) const;
};

int Table::find(const char *name) const
{
    return name[0];
}

int parse(const char *text)
{
    return text[0];
}

int run(int argc, char **argv)
{
    return argc > 0 ? parse(argv[0]) : 0;
}

}

int main()
{
    return fpEnterSymbols();
}
