#include "Platform/Services/DesktopServices.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <glib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <functional>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/NamedFiles.h"
#include "Platform/Foundation/RunLoop.h"

extern char** environ;

namespace pf::desktop {

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string lowered(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string percentEncoded(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string homeFolder() {
    std::string home = env("HOME");
    return home.empty() ? std::string("/") : home;
}

}  // namespace

bool hasDisplay() { return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty(); }

std::string findProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const std::string path = env("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

// Starts the program; its process id, or -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    const std::string program = findProgram(argv[0]);
    if (program.empty()) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The opener starts with the signals a shell's child has: none blocked, SIGPIPE at its default
    // (a program blocks and ignores some of its own, and both would pass through exec).
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        logError("launch", "could not start %s", program.c_str());
        return -1;
    }
    return pid;
}

// The openers started here and one thread that waits for all of them. An opener may outlive its
// purpose (a browser it runs in the foreground) and a peer may ask for many: each costs no thread
// of its own, and no more than kMaxRunningOpeners run at once.
class Openers {
public:
    static Openers& shared() {
        static auto* openers = new Openers;  // its thread may outlive main
        return *openers;
    }

    // Starts the program unless too many run; -1 when it was not started. `heard` is called once
    // on the waiting thread: with the wait status when the opener ends within `wait` seconds, else
    // with nothing then (the opener is still waited for).
    pid_t start(const std::vector<std::string>& argv, double wait = 0,
                std::function<void(std::optional<int> status)> heard = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (children_.size() >= kMaxRunningOpeners) {
            logError("launch", "%zu openers still running: %s not started", children_.size(),
                     argv.empty() ? "" : argv[0].c_str());
            return -1;
        }
        const pid_t pid = spawn(argv);
        if (pid < 0) return -1;
        const auto after = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
        children_.push_back({pid, std::chrono::steady_clock::now() + after, std::move(heard)});
        if (!thread_.joinable()) thread_ = std::thread([this] { run_(); });
        changed_.notify_one();
        return pid;
    }

    size_t running() {
        std::lock_guard<std::mutex> lock(mutex_);
        return children_.size();
    }

private:
    struct Child {
        pid_t pid;
        std::chrono::steady_clock::time_point deadline;
        std::function<void(std::optional<int>)> heard;
    };

    void run_() {
        ::pthread_setname_np(::pthread_self(), "openers");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !children_.empty(); });
            std::vector<std::pair<std::function<void(std::optional<int>)>, std::optional<int>>> answers;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = children_.begin(); it != children_.end();) {
                int status = 0;
                const pid_t ended = ::waitpid(it->pid, &status, WNOHANG);
                if (ended == it->pid || (ended < 0 && errno != EINTR)) {
                    if (it->heard) answers.emplace_back(std::move(it->heard), ended == it->pid ? status : -1);
                    it = children_.erase(it);
                    continue;
                }
                if (it->heard && now >= it->deadline) {
                    answers.emplace_back(std::move(it->heard), std::nullopt);
                    it->heard = nullptr;
                }
                ++it;
            }
            lock.unlock();
            for (auto& [heard, status] : answers) heard(status);
            lock.lock();
            // Ends are looked for a few times a second; a new opener wakes the wait at once.
            if (!children_.empty()) changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Child> children_;
    std::thread thread_;
};

}  // namespace

size_t runningOpeners() { return Openers::shared().running(); }

bool launch(const std::vector<std::string>& argv) { return Openers::shared().start(argv) >= 0; }

bool openURL(const std::string& url) {
    const std::string scheme = lowered(url.substr(0, url.find(':')));
    if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https" && scheme != "mailto")) {
        logError(__func__, "nothing on this system opens %s", url.c_str());
        return false;
    }
    if (!hasDisplay()) {
        logError(__func__, "no display to open %s on", url.c_str());
        return false;
    }
    if (!launch({"xdg-open", url})) {
        logError(__func__, "no xdg-open to open %s with", url.c_str());
        return false;
    }
    return true;
}

bool canSendMail() { return hasDisplay() && !findProgram("xdg-email").empty(); }

void removeStaleMailFolders() {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return;
    for (const auto& entry : fs::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kMailFolderPrefix, 0) != 0) continue;
        struct stat st {};
        // Only folders of ours, never through a link.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        fs::remove_all(entry.path(), ec);
    }
}

void sendMail(const Outbox::Mail& mail, Outbox::MailDone done) {
    std::function<void(bool)> answer = [done](bool sent) { postToMain([done, sent] { done(sent); }); };
    if (!canSendMail()) return answer(false);
    std::vector<std::string> to, cc;
    for (auto* list : {&mail.to, &mail.cc}) {
        for (const auto& address : *list) {
            if (isPlainMailAddress(address))
                (list == &mail.to ? to : cc).push_back(address);
            else
                logError("sendMail", "refused a mail recipient that is not a plain address (%zu bytes)", address.size());
        }
    }
    std::vector<std::string> argv{"xdg-email", "--utf8"};
    for (const auto& address : cc) argv.insert(argv.end(), {"--cc", address});
    if (!mail.subject.empty()) argv.insert(argv.end(), {"--subject", mail.subject});
    const std::string body = plainTextOfMailBody(mail.body, mail.isHTML);
    if (!body.empty()) argv.insert(argv.end(), {"--body", body});
    std::string folder;
    if (!mail.attachments.empty()) {
        folder = (fs::temp_directory_path() / (std::string(kMailFolderPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(folder.data())) {
            logError("sendMail", "no folder for the mail's attachments");
            return answer(false);
        }
        for (size_t i = 0; i < mail.attachments.size(); ++i) {
            const auto& a = mail.attachments[i];
            // Only the last part of the name: an attachment's name never leaves the folder.
            std::string name = fs::path(a.fileName).filename().string();
            if (name.empty() || name == "." || name == "..") name = "attachment-" + std::to_string(i + 1);
            const std::string path = folder + "/" + name;
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(a.data.data()), std::streamsize(a.data.size()));
            // Closed before it is judged: what the stream still held goes to the disk there, and a
            // disk without room for it must fail the mail, not send it with a cut attachment.
            out.close();
            if (!out) {
                logError("sendMail", "could not write the attachment %s", path.c_str());
                std::error_code ec;
                fs::remove_all(folder, ec);
                return answer(false);
            }
            argv.insert(argv.end(), {"--attach", path});
        }
    }
    // Nothing after this reads as an option, whatever the addresses are.
    argv.insert(argv.end(), to.begin(), to.end());
    // xdg-email hands the mail over and ends; its exit says whether the mail program took it. One
    // that keeps running past the wait is the mail program itself in the foreground: it has the
    // mail. A mail program may read the attachment only when the user sends, so a taken mail's
    // folder stays until the next start; a refused one's goes at once.
    auto heard = [folder, answer](std::optional<int> ended) {
        if (!ended) return answer(true);
        const int status = *ended;
        const bool sent = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!sent) {
            logError("sendMail", "the mail program did not take the mail (xdg-email %s %d)",
                     WIFEXITED(status) ? "exit" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            std::error_code ec;
            if (!folder.empty()) fs::remove_all(folder, ec);
        }
        answer(sent);
    };
    if (Openers::shared().start(argv, kMailHandOverWait, heard) < 0) {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
        return answer(false);
    }
}

const std::vector<std::string>& webShareServices() {
    static const std::vector<std::string> services{"facebook", "twitter"};
    return services;
}

std::string webShareAddress(const std::string& service, const std::string& text, const std::string& url) {
    if (service == "facebook") {
        std::string address = "https://www.facebook.com/sharer/sharer.php?";
        if (!url.empty()) address += "u=" + percentEncoded(url) + "&";
        return address + "quote=" + percentEncoded(text);
    }
    if (service == "twitter") {
        std::string address = "https://twitter.com/intent/tweet?text=" + percentEncoded(text);
        if (!url.empty()) address += "&url=" + percentEncoded(url);
        return address;
    }
    return {};
}

std::string picturesFolder() {
    const std::string home = homeFolder();
    // GLib reads the user-dirs file (once a process); a folder that is the home itself means the
    // user switched the Pictures folder off.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (dir && dir[0] == '/' && fs::path(dir) != fs::path(home)) return dir;
    return home + "/Pictures";
}

std::string savePicture(const Image& image, const std::string& folder, std::string* failure) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    const std::string stem = std::string("Vellumix ") + stamp;
    std::string png, path;
    std::string why = image.encodePNG(png);
    // A name nothing takes: a picture already there (a person's, or a link) is never replaced.
    int number = 1;
    if (why.empty())
        why = writeNewFile(
            folder, [&stem](int n) { return stem + (n == 1 ? std::string() : " " + std::to_string(n)) + ".png"; },
            number, png, &path);
    if (!why.empty()) {
        logError(__func__, "could not save the picture in %s: %s", folder.c_str(), why.c_str());
        if (failure) *failure = why;
        return {};
    }
    return path;
}

bool post(const Outbox::Post& post, std::string& note) {
    const std::string address =
        webShareAddress(post.service, post.text, post.urls.empty() ? std::string() : post.urls.front());
    if (address.empty() || !openURL(address)) return false;
    std::vector<std::string> saved;
    std::string failure;
    size_t unsaved = 0;
    const std::string folder = picturesFolder();
    for (const auto& image : post.images) {
        if (!image) continue;
        std::string path = savePicture(*image, folder, &failure);
        if (!path.empty()) saved.push_back(std::move(path));
        else ++unsaved;
    }
    if (saved.size() == 1) note = "The picture is saved as " + saved.front() + ".";
    else if (saved.size() > 1) note = "The pictures are saved in " + fs::path(saved.front()).parent_path().string() + ".";
    if (!saved.empty()) note += " Add it to your post in the browser.";
    // The page opened all the same: what could not be saved is said where the saved one would be.
    if (unsaved > 0) {
        if (!note.empty()) note += " ";
        note += std::string(unsaved == 1 ? "The picture" : std::to_string(unsaved) + " pictures") +
                " could not be saved in " + folder + " (" + failure + ").";
    }
    return true;
}

void install() {
    Outbox& box = Outbox::shared();
    box.setURLHandler(openURL);
    box.setCanSendMail(canSendMail());
    box.setMailHandler(sendMail);
    removeStaleMailFolders();
    box.setPostHandler(post);
    // The services' pages open in the browser: without an opener none is offered.
    const bool opener = hasDisplay() && !findProgram("xdg-open").empty();
    box.setAvailableServices(opener ? std::set<std::string>(webShareServices().begin(), webShareServices().end())
                                    : std::set<std::string>{});
}

}  // namespace pf::desktop
