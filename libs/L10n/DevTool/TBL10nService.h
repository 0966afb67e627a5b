// TBL10nService: the localisation developer tool on channel 11.
//
// The desktop sends a replacement strings file for the interface texts, or a command that switches
// a pseudo-localisation, toggles fast animations or resets localisation, the onboarding state or
// the user defaults. Each command is taken at once on the receive thread, which writes nothing:
// settings are kept with the store's coalesced write, a reset of the user defaults removes their
// files with it, and a strings file waits for it too (pf::UserDefaults::writeLater: from main, at
// most once in its interval, the newest file winning), to be written whole into the documents
// folder and installed then. A reset that comes after a strings file and before that write leaves
// the file to be written but not installed, as the reset would have undone its installing. After
// the first command, on main, the user is told that the tablet will quit, and 1.5 s after that
// alert is up what waits is written and the application ends (most commands take effect at the
// next start). The commands that follow it are carried out but not told again: the end is already
// on its way. The sending half is the desktop's.
//
// The alert and the ending go through hooks, so that a test does not end its own process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Connectivity/API/TBService.h"

// Message types of channel 11 (stream).
enum TBL10nMessageType : uint8_t {
    TBL10nMessageStringsFile = 0,
    TBL10nMessageDoubleLength = 1,
    TBL10nMessageXxx = 2,
    TBL10nMessageToggleFastAnimations = 3,
    TBL10nMessageResetL10n = 4,
    TBL10nMessageResetStateZero = 5,
    TBL10nMessageResetUserDefaults = 6,
};

// Largest strings file the tablet takes from the desktop, judged by the length the payload states
// before anything is allocated.
inline constexpr uint32_t kTBL10nMaxStringsFileLength = 8 * 1024 * 1024;
// The file a received strings file is written to, in the documents folder.
inline constexpr const char* kTBL10nReceivedStringsFileName = "l10n.strings";
// Time between the alert being up and the end of the application.
inline constexpr double kTBL10nQuitDelay = 1.5;

class TBL10nService : public TBService {
public:
    struct Hooks {
        // Shows the alert (title, message) and calls `presented` once it is up. Default: an alert
        // controller presented on the key window's root view controller; without one, `presented`
        // is called at once.
        std::function<void(const std::string& title, const std::string& message, std::function<void()> presented)>
            presentAlert;
        // Ends the application in order. Default: exit(0).
        std::function<void()> terminate;
    };
    // Empty members: the defaults. Set before the first command arrives.
    void setHooks(Hooks hooks);

    using TBService::TBService;
    const char* className() const override { return "TBL10nService"; }

    void streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) override;

    // The desktop's half. Each logs "not connected" and sends nothing while the channel is down.
    void sendStringsFile(const std::string& path);
    void sendDoubleLengthSetEnabled(bool enabled);
    void sendXxxSetEnabled(bool enabled);
    void sendToggleFastAnimations();
    void sendL10nReset();
    void sendStateZeroReset();
    void sendUserDefaultsReset();

    // The documents folder.
    static std::string applicationDocumentsDirectory();

    // Payloads as sent: a strings file's bytes as a compressed payload (nullptr when it cannot be
    // read or compressed), and a one-byte flag.
    static std::shared_ptr<TBWriteData> stringsFilePayload(const std::string& path, uint64_t* fileLength = nullptr);
    static std::shared_ptr<TBWriteData> bytePayload(uint8_t byte);

private:
    // The newest strings file received and not yet written: its payload as received (decompressed
    // only when it is written), and whether it is to be installed then.
    struct WaitingStrings {
        std::mutex mutex;
        std::shared_ptr<TBReadData> payload;
        bool install = false;
    };
    // Receive thread: keeps the message's file for the coalesced write.
    void installStringsFile_(const std::shared_ptr<TBReadData>& message);
    // A reset: the file that waits is written but not installed.
    void forgetWaitingInstall_();
    // Main thread (the coalesced write): writes the file that waits, whole, and installs it.
    static void saveWaitingStrings_(WaitingStrings& waiting);
    void send_(uint8_t type, const std::shared_ptr<TBWriteData>& payload);
    void informUser_();
    Hooks hooks_() const;

    mutable std::mutex _hooksMutex;
    Hooks _hooks;
    std::atomic<bool> _told{false};  // the user was told of the end
    // Shared with the write that waits, which is done even when the service has gone.
    std::shared_ptr<WaitingStrings> _waitingStrings = std::make_shared<WaitingStrings>();
};
