// The subcommands of klevir. Each takes the arguments after its name.
#ifndef KLEVIR_TOOLS_KLEVIR_COMMANDS_H_
#define KLEVIR_TOOLS_KLEVIR_COMMANDS_H_

namespace klevir::tool {

struct Command {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);
};

// The table of subcommands, ended by a null name. Defined in main.cpp from
// the declarations below.
extern const Command kCommands[];

int RunSort(int argc, char** argv);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_COMMANDS_H_
