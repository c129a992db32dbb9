// Placeholder generator: emits an empty context until the real build step lands.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string output;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--output")
            output = argv[i + 1];
    std::ofstream out(output);
    out << "#include \"framework/context.hpp\"\n"
           "framework::Context run::inner() {\n"
           "    framework::Context context;\n"
           "    context.product_name = \"Nuvra - ERP\";\n"
           "    context.version = \"0.1.2\";\n"
           "    context.identifier = \"example.nuvra.desktop\";\n"
           "    context.authority = framework::Authority::local_only();\n"
           "    return context;\n"
           "}\n";
    return out ? 0 : 1;
}
