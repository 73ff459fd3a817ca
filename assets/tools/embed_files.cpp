// Writes a C++ source file that carries files as byte arrays in read-only
// data, so that the executable needs nothing beside it at run time:
//
//   embed_files <output.cpp> <name>=<path>...
//
// The output defines the table declared in src/assets/embedded_files.h.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: embed_files <output.cpp> <name>=<path>...\n");
        return 2;
    }
    std::string text =
        "// Generated at build time by embed_files; do not edit.\n"
        "#include \"assets/embedded_files.h\"\n\n"
        "namespace ostrel::assets::detail {\nnamespace {\n";
    std::string table;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "embed_files: expected <name>=<path>, got %s\n", argv[i]);
            return 2;
        }
        std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "embed_files: cannot read %s\n", path.c_str());
            return 1;
        }
        if (bytes.empty()) {
            std::fprintf(stderr, "embed_files: %s is missing or empty\n", path.c_str());
            return 1;
        }
        std::string id = "file" + std::to_string(i - 2);
        text += "alignas(16) const unsigned char " + id + "[] = {";
        char buf[8];
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (k % 24 == 0) text += "\n";
            std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned>(bytes[k]));
            text += buf;
        }
        text += "\n};\n";
        table += "    {\"" + name + "\", " + id + ", sizeof " + id + "},\n";
    }
    text += "}  // namespace\n\nconst EmbeddedFile embedded_files[] = {\n" + table + "};\n";
    text += "const std::size_t embedded_file_count = " + std::to_string(argc - 2) + ";\n\n";
    text += "}  // namespace ostrel::assets::detail\n";

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::fprintf(stderr, "embed_files: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
