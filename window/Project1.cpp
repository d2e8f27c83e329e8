// The program's entry: start-up, then the message loop until the window closes.
// A file named on the command line opens as if it had been dropped on the window.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/application.h"
#include "window/Unit1.h"

int main(int argc, char** argv) {
  // Answered before anything graphical starts, so that it works with no display at all.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::puts("quorvane " QUORVANE_VERSION);
    return EXIT_SUCCESS;
  }
  try {
    Application->Initialize(argc, argv);
    Application->MainFormOnTaskBar = true;
    Application->CreateForm<TForm1>(Form1);
    Application->Run();
  } catch (...) {
    Application->HandleException(nullptr);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
