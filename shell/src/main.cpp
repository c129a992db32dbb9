// The executable: joins the GTK runtime to the shell.
#include "lib.hpp"

#include "framework/gtk_runtime.hpp"

int main() {
    nuvra_shell_lib::run(framework::gtk::make_runtime);
}
