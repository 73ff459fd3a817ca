/*
 * Builds the demo snapshot's files in memory and hands them out in three ways: packed into a zip
 * under one top folder, written straight into a folder, or named as a release archive. Each
 * executable is a shell script made by product_script. Each start of that script appends one
 * tab-separated line to the runs file, and read_demo_runs splits those lines back into six fields.
 * The printf format in the script and the reader must therefore keep the same field order.
 */
#include "support/demo_product.h"

#include <sstream>

#include "support/files.h"
#include "support/http_test_server.h"
#include "support/zip_writer.h"

namespace ostrel::test {

namespace fs = std::filesystem;

namespace {

// A text as one single-quoted shell word.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so it closes the quote, adds an
        // escaped quote and reopens; it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

std::string product_script(const std::string& program, const std::string& version) {
    // Only the ImageJ executable gets the longer shown name; any other program shows plain "Ostrel
    // VERSION".
    const std::string shown = program == kImageJExecutable ? "ImageJ of Ostrel " + version : "Ostrel " + version;
    std::string s;
    s += "#!/bin/sh\n";
    s += "# " + shown + " (demo product): records this start, then shows a short note.\n";
    s += "version=" + shell_quoted(version) + "\n";
    s += "runs=\"${XDG_DATA_HOME:-$HOME/.local/share}/" + std::string(kDemoRunsFileName) + "\"\n";
    // stream N gives what descriptor N of the script's own process points at, read through /proc;
    // where that cannot be read the field says unknown.
    s += "stream() { readlink \"/proc/$$/fd/$1\" 2>/dev/null || echo unknown; }\n";
    // The fields come in the order read_demo_runs expects: program, version, argument count, then
    // the targets of standard input, output and error.
    s += "printf '%s\\t%s\\t%s\\t%s\\t%s\\t%s\\n' " + shell_quoted(program) +
         " \"$version\" \"$#\" \"$(stream 0)\" \"$(stream 1)\" \"$(stream 2)\" >>\"$runs\"\n";
    // The window needs a display, no opt-out variable and an installed xmessage; exec replaces the
    // shell, so the script lasts as long as the window does.
    s += "if [ -n \"${DISPLAY:-}\" ] && [ -z \"${OSTREL_DEMO_PRODUCT_NO_WINDOW:-}\" ] && command -v xmessage >/dev/null; then\n";
    s += "  exec xmessage -center -timeout 5 -title " + shell_quoted(program) + " " +
         shell_quoted(shown + " is running (demo product)") + "\n";
    s += "fi\n";
    return s;
}

}  // namespace

std::vector<DemoFile> demo_product_files(const std::string& version, std::size_t padding) {
    std::vector<DemoFile> files;
    files.push_back({kGuiExecutable, product_script(kGuiExecutable, version), true});
    files.push_back({kImageJExecutable, product_script(kImageJExecutable, version), true});
    files.push_back({"VERSION", version + "\n", false});
    if (padding > 0) files.push_back({"demo-padding.bin", generated_bytes(0, padding), false});
    return files;
}

std::string demo_product_archive(const std::string& version, std::size_t padding) {
    const std::string top = "ostrel-snapshot/";
    std::vector<ZipEntry> entries;
    // The first entry is the top folder itself: an empty body with mode 040755, the directory type
    // bit plus rwxr-xr-x.
    entries.push_back({top, "", 040755});
    for (const DemoFile& file : demo_product_files(version, padding)) {
        entries.push_back({top + file.name, file.data, file.executable ? 0100755u : 0100644u});
    }
    return make_zip(entries);
}

void install_demo_product(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder);
    for (const DemoFile& file : demo_product_files(version)) {
        const fs::path path = folder / file.name;
        write_file(path, file.data);
        if (file.executable) {
            fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
    }
}

std::string demo_archive_name(const std::string& version) {
    std::string name = "ostrel-";
    for (char c : version) {
        // For example, version "6.0.0+build 7" gives ostrel-6.0.0-build-7-Win64.zip.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name.push_back(plain ? c : '-');
    }
    return name + "-Win64.zip";
}

std::vector<DemoRun> read_demo_runs(const fs::path& runs_file) {
    std::vector<DemoRun> runs;
    std::istringstream in(read_file(runs_file));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        // Lines with fewer than six fields are padded with empty strings and extra fields are
        // dropped, so a short line still yields a run.
        fields.resize(6);
        runs.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
    }
    return runs;
}

}  // namespace ostrel::test
