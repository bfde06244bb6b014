// The subcommands of klevir. Each takes the arguments after its name.
#ifndef KLEVIR_TOOLS_KLEVIR_COMMANDS_H_
#define KLEVIR_TOOLS_KLEVIR_COMMANDS_H_

#include <string>
#include <vector>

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
int RunIndex(int argc, char** argv);
int RunSearch(int argc, char** argv);
int RunDemo(int argc, char** argv);
int RunAdd(int argc, char** argv);
int RunDelete(int argc, char** argv);
int RunCompact(int argc, char** argv);
// "klevir --worker TASKFILE": one task of klevir index in a process of its
// own (Windows, where klevir index starts itself for its workers).
int RunIndexWorker(int argc, char** argv);

// The same commands on an argument list (the demo runs them this way).
int IndexWith(const std::vector<std::string>& args);
int SearchWith(const std::vector<std::string>& args);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_COMMANDS_H_
