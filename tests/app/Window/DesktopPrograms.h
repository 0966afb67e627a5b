// The desktop's own programs as the tablet finds them on its PATH, faked for the window tests:
// xdg-open and xdg-email write down what they were given. Home, configuration and temporary
// folders are the test's own.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace app_test {

// xdg-open and xdg-email in a folder of their own: each run writes its arguments (NUL-separated) to
// records/<name>.<pid>; xdg-email also copies each attachment it is given to records/, as a mail
// program reads it.
class DesktopPrograms {
public:
    DesktopPrograms(const std::string& root, bool opener, bool mail) : root_(root) {
        for (const char* dir : {"/bin", "/records", "/home", "/tmp"}) std::filesystem::create_directories(root + dir);
        std::vector<const char*> names;
        if (opener) names.push_back("xdg-open");
        if (mail) names.push_back("xdg-email");
        for (const char* name : names) {
            const std::string path = root + "/bin/" + name;
            std::ofstream(path) << "#!/bin/sh\n"
                                   "out=\"" << root << "/records/" << name << ".$$\"\n"
                                   "previous=\n"
                                   "for a in \"$@\"; do\n"
                                   "  printf '%s\\0' \"$a\"\n"
                                   "  if [ \"$previous\" = --attach ]; then /bin/cp \"$a\" \"$out.attached-${a##*/}\"; fi\n"
                                   "  previous=\"$a\"\n"
                                   "done > \"$out.part\" && /bin/mv \"$out.part\" \"$out\"\n";
            ::chmod(path.c_str(), 0755);
        }
    }
    // What the program is given to find them and keep its files in.
    std::vector<std::string> environment() const {
        return {"PATH=" + root_ + "/bin", "HOME=" + root_ + "/home", "TMPDIR=" + root_ + "/tmp"};
    }
    // Each finished run of the program, its arguments, once there are `expected` (or after the time).
    std::vector<std::vector<std::string>> runsOf(const std::string& name, size_t expected, double seconds = 20) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            std::vector<std::vector<std::string>> runs;
            for (const auto& e : std::filesystem::directory_iterator(root_ + "/records")) {
                const std::string file = e.path().filename().string();
                if (file.rfind(name + ".", 0) != 0 || file.find('.', name.size() + 1) != std::string::npos) continue;
                std::ifstream in(e.path(), std::ios::binary);
                std::vector<std::string> args;
                for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
                runs.push_back(args);
            }
            if (runs.size() >= expected || std::chrono::steady_clock::now() >= deadline) return runs;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The copy the mail program took of an attachment of that name.
    std::string attached(const std::string& name) const {
        for (const auto& e : std::filesystem::directory_iterator(root_ + "/records"))
            if (e.path().filename().string().find(".attached-" + name) != std::string::npos) return readAll(e.path());
        return {};
    }
    std::string home() const { return root_ + "/home"; }

private:
    std::string root_;
};

// The first argument of every run of the opener.
inline std::vector<std::string> openedAddresses(const std::vector<std::vector<std::string>>& runs) {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(r.empty() ? std::string() : r[0]);
    return out;
}

}  // namespace app_test
