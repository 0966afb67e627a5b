// A person's walk through the workspace's screens in the program's window, through the X server,
// at each of the window sizes: the program started with stand-ins for the desktop's programs, the
// desktop connected, and a walker (WindowWalker.h) to find the controls, tap them, wait for the
// screens they open and check that strokes drawn afterwards land under the pointer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DesktopPrograms.h"
#include "WindowSizes.h"
#include "WindowWalker.h"

namespace app_test {

class WindowWalk : public SizedWindowTest {
protected:
    // The program with the walk's own options and the desktop's programs faked, connected and laid
    // out. The web is out of reach (a proxy on a closed loopback port): the walk stays on this
    // machine.
    void startWalk(const vxx::XvfbServer& x) {
        scratch_ = std::make_unique<TempFolder>();
        programs_ = std::make_unique<DesktopPrograms>(scratch_->path(), true, true);
        auto environment = programs_->environment();
        for (const char* proxy : {"https_proxy=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9", "no_proxy=", "NO_PROXY="})
            environment.push_back(proxy);
        start(x, {"--still", "--preferences"}, {}, environment);
        if (HasFatalFailure()) return;
        walk = std::make_unique<WindowWalker>(*round, GetParam().name);
    }

    // How many records of the type the desktop took.
    uint64_t desktopRecords(int type) {
        const std::string types = round->desktopStat("record_types");
        const std::string key = std::to_string(type) + ":";
        for (size_t at = 0; at < types.size();) {
            const size_t end = std::min(types.find(',', at), types.size());
            const std::string item = types.substr(at, end - at);
            if (item.rfind(key, 0) == 0) return std::stoull(item.substr(key.size()));
            at = end + 1;
        }
        return 0;
    }
    // Until the desktop has taken more than `before` records of the type; false after the time.
    bool desktopTakes(int type, uint64_t before, double seconds = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (desktopRecords(type) <= before)
            if (std::chrono::steady_clock::now() >= deadline) return false;
        return true;
    }

    const DesktopPrograms& programs() const { return *programs_; }

    std::unique_ptr<WindowWalker> walk;

private:
    std::unique_ptr<TempFolder> scratch_;
    std::unique_ptr<DesktopPrograms> programs_;
};

}  // namespace app_test
