// The program's entry: start-up, then the message loop until the window closes.

#include <cstdlib>

#include "platform/application.h"
#include "window/Unit1.h"

int main() {
  try {
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm<TForm1>(Form1);
    Application->Run();
  } catch (...) {
    Application->HandleException(nullptr);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
