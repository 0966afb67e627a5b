/*
 * Applies the desktop's localisation commands as they arrive on the receive thread, and builds the
 * same messages for the desktop to send. A strings-file message is first judged by the length it
 * states. Its payload is then parked in a WaitingStrings shared with the user-defaults coalesced
 * write, which later, on main, decompresses it, writes it atomically into the documents folder and
 * installs it unless a reset has cleared its install flag. The first message of any type posts an
 * alert to main. Once the alert is up, a delayed task flushes the waiting writes and calls the
 * terminate hook.
 */
#include "L10n/DevTool/TBL10nService.h"

#include <endian.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "CorvaKit/Data/TBPayload.h"
#include "CorvaKit/Data/TBReadData.h"
#include "CorvaKit/Data/TBWriteData.h"
#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "Platform/UI/Alert.h"
#include "Platform/Foundation/AppInfo.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/View.h"

namespace {

// The alert comes over whatever the root shows (a controller presents one at a time), and the end
// it announces comes whether or not it could be shown.
void defaultPresentAlert(const std::string& title, const std::string& message, std::function<void()> presented) {
    // With no key window or no root controller, `presented` runs at once, so the quit still
    // follows.
    pf::Window* window = pf::Window::keyWindow();
    pf::ViewController* presenter = window ? window->rootViewController() : nullptr;
    if (!presenter) {
        presented();
        return;
    }
    while (presenter->presentedViewController()) presenter = presenter->presentedViewController();
    auto alert = pf::AlertController::create(title, message, pf::AlertController::Style::Alert);
    // Both the completion handler and the fallback call below hold `end`. std::exchange empties
    // the shared function on the first call, so `presented` runs at most once even if both paths
    // fire.
    auto once = std::make_shared<std::function<void()>>(std::move(presented));
    auto end = [once] {
        if (auto f = std::exchange(*once, nullptr)) f();
    };
    presenter->presentViewController(alert, true, end);
    // If the alert has no presenting controller right after presentViewController, it was not
    // shown and its completion cannot be relied on, so `end` is called by hand.
    if (!alert->presentingViewController()) {
        TBLogError(TB_FUNC, "the alert could not be shown: the end comes all the same");
        end();
    }
}

}  // namespace

// The hooks are set on one thread and read on main by informUser_, so both sides go through
// `_hooksMutex`.
void TBL10nService::setHooks(Hooks hooks) {
    std::lock_guard<std::mutex> guard(_hooksMutex);
    _hooks = std::move(hooks);
}

// Returns a copy, so the hooks run without the lock held.
TBL10nService::Hooks TBL10nService::hooks_() const {
    std::lock_guard<std::mutex> guard(_hooksMutex);
    return _hooks;
}

std::string TBL10nService::applicationDocumentsDirectory() { return pf::appInfo()->documentsDirectory; }

void TBL10nService::streamDidReceiveMessage(const std::shared_ptr<TBReadData>& message, uint8_t type) {
    switch (type) {
        case TBL10nMessageStringsFile:
            TBLog(TB_FUNC, "__stringFile");
            installStringsFile_(message);
            break;
        case TBL10nMessageDoubleLength:
            TBLog(TB_FUNC, "__doubleLength");
            // One flag byte: any non-zero value enables, zero disables.
            TBL10nDoubleLengthSetEnabled(message->consume8() != 0);
            break;
        case TBL10nMessageXxx:
            TBLog(TB_FUNC, "__xxx");
            TBL10nXxxSetEnabled(message->consume8() != 0);
            break;
        case TBL10nMessageToggleFastAnimations:
            TBLog(TB_FUNC, "__toggleFastAnimations");
            TBToggleFastAnimations();
            break;
        case TBL10nMessageResetL10n:
            TBLog(TB_FUNC, " __resetL10n");
            // The install flag of a waiting strings file is cleared before the reset. The later
            // write still saves the file but does not install it over the reset.
            forgetWaitingInstall_();
            TBL10nReset();
            break;
        case TBL10nMessageResetStateZero:
            TBLog(TB_FUNC, "__resetStateZero");
            TBL10nPostStateZeroReset();
            break;
        case TBL10nMessageResetUserDefaults:
            TBLog(TB_FUNC, "__resetUserDefaults");
            forgetWaitingInstall_();
            TBL10nResetUserDefaults();
            break;
        default:
            break;
    }
    // However many commands come, the person is told once: the end they announce is on its way.
    if (_told.exchange(true)) return;
    // The weak pointer keeps the posted task from holding the service alive; if the service is
    // gone by then, no alert is shown. shared_from_this needs the service to be owned by a
    // shared_ptr.
    std::weak_ptr<TBService> weak = shared_from_this();
    pf::postToMain([weak] {
        if (auto self = weak.lock()) static_cast<TBL10nService&>(*self).informUser_();
    });
}

// A desktop may send strings files over and over: the receive thread only keeps the newest, which
// the coalesced write saves from main, so that no write, copy or decompression of megabytes holds
// the link.
void TBL10nService::installStringsFile_(const std::shared_ptr<TBReadData>& message) {
    TBLog(TB_FUNC, "rdata: %d", static_cast<int>(message->length()));
    // The stated length comes from the peer: judge it before anything is kept or allocated for it.
    uint32_t stated = 0;
    const char* refused = nullptr;
    std::shared_ptr<TBReadData> payload;
    // Reads the first four bytes without keeping anything, as a little-endian length. Example: a
    // stated 9,437,184 bytes exceeds the 8,388,608-byte limit and is refused.
    if (!message->copyBytes(4, &stated, false)) refused = "payload does not decompress";
    else if (le32toh(stated) > kTBL10nMaxStringsFileLength) refused = "strings file too large";
    else if (!(payload = message->keptReader())) refused = "no memory for the payload";
    // A refused message is logged against the target path and dropped, and any file already
    // waiting stays as it was.
    if (refused) {
        std::string path = applicationDocumentsDirectory() + "/" + kTBL10nReceivedStringsFileName;
        TBLogError(TB_FUNC, "Failed to write to:%s err:%s", path.c_str(), refused);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(_waitingStrings->mutex);
        // The newest payload replaces an older one that is still waiting. `install` is set again
        // even if a reset had cleared it for the older file.
        _waitingStrings->payload = std::move(payload);
        _waitingStrings->install = true;
    }
    // The lambda captures its own shared_ptr to the waiting state and calls a static method, so
    // the write works even after the service is destroyed.
    pf::UserDefaults::standard().writeLater(kTBL10nReceivedStringsFileName,
                                            [waiting = _waitingStrings] { saveWaitingStrings_(*waiting); });
}

void TBL10nService::forgetWaitingInstall_() {
    std::lock_guard<std::mutex> guard(_waitingStrings->mutex);
    _waitingStrings->install = false;
}

void TBL10nService::saveWaitingStrings_(WaitingStrings& waiting) {
    std::shared_ptr<TBReadData> payload;
    bool install;
    {
        std::lock_guard<std::mutex> guard(waiting.mutex);
        // Moving the payload out leaves it null. A later coalesced run with no new file then
        // returns at the null check, and `install` is read under the same lock as the payload it
        // belongs to.
        payload = std::move(waiting.payload);
        install = waiting.install;
    }
    if (!payload) return;
    const std::string documents = applicationDocumentsDirectory();
    std::string path = documents + "/" + kTBL10nReceivedStringsFileName;
    // Decompression happens here on main rather than on the receive thread. The compressed payload
    // is released right after, before the file is written.
    auto raw = payload->uncompressedReadData();
    payload.reset();
    if (!raw) {
        TBLogError(TB_FUNC, "Failed to write to:%s err:%s", path.c_str(), "payload does not decompress");
        return;
    }
    TBLog(TB_FUNC, "rawData: %d", static_cast<int>(raw->length()));
    std::string error;
    std::error_code folderError;
    // A failure to create the folder is not reported here; it shows up as the failed write below.
    if (!documents.empty()) std::filesystem::create_directories(documents, folderError);
    // Whole or not at all: a full disk leaves the file received before.
    if (documents.empty() || !TBL10nWriteFileAtomically(path, raw->bytes(), raw->length(), &error)) {
        // The atomic write fills `error` whenever it fails, so an empty error can only mean there
        // is no documents folder.
        TBLogError(TB_FUNC, "Failed to write to:%s err:%s", path.c_str(), error.empty() ? "no documents folder" : error.c_str());
        return;
    }
    TBLog(TB_FUNC, "strings are in %s", path.c_str());
    // `install` is false only when a reset arrived after this file was received.
    if (install) TBL10nDevStringsSetPath(path);
}

void TBL10nService::informUser_() {
    Hooks h = hooks_();
    // Empty hook members fall back to the alert controller and exit(0).
    auto present = h.presentAlert ? h.presentAlert : defaultPresentAlert;
    auto terminate = h.terminate ? h.terminate : [] { std::exit(0); };
    present("Command received!", "1. will quit in 2 secs\n2. then YOU WILL NEED TO RESTART", [terminate] {
        TBLog(TB_FUNC, "%s", "");
        // The quit is scheduled kTBL10nQuitDelay (1.5 s) after the alert is up, not after the
        // command arrived.
        pf::mainRunLoop().postAfter(kTBL10nQuitDelay, [terminate] {
            // The commands' settings and files wait for the store's coalesced write; the next start
            // reads them.
            pf::UserDefaults::standard().writeWaiting();
            terminate();
        });
    });
}

std::shared_ptr<TBWriteData> TBL10nService::stringsFilePayload(const std::string& path, uint64_t* fileLength) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    // When the file cannot be opened, the result is nullptr and `fileLength` is left untouched.
    // Otherwise `fileLength` reports the length before padding: a 10-byte file reports 10 and is
    // sent as 16 bytes, with 6 spaces added.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (fileLength) *fileLength = bytes.size();
    // The compressed form needs at least 16 bytes: pad a shorter file with blanks, which a strings
    // file ignores.
    if (bytes.size() < kTBCompressedPayloadMinLength) bytes.resize(kTBCompressedPayloadMinLength, ' ');
    auto source = TBWriteData::writeDataWithBytes(bytes.data(), bytes.size());
    return source ? source->compressedWriteData() : nullptr;
}

std::shared_ptr<TBWriteData> TBL10nService::bytePayload(uint8_t byte) { return TBWriteData::writeDataWithBytes(&byte, 1); }

void TBL10nService::send_(uint8_t type, const std::shared_ptr<TBWriteData>& payload) {
    TBError error;
    // A null payload, from an unreadable file, reaches the same assertion as a failed send.
    if (!payload || !streamSendMessage(payload, type, &error))
        TBAssert(false, "send failed err: %s", error.description().c_str());
}

void TBL10nService::sendStringsFile(const std::string& path) {
    // The connection is checked first, so nothing is read from disk while disconnected.
    if (!channel() || !channel()->isConnected()) {
        TBLog(TB_FUNC, "not connected");
        return;
    }
    uint64_t fileLength = 0;
    auto payload = stringsFilePayload(path, &fileLength);
    TBLog(TB_FUNC, "strings file src.length:%d wdata.length:%d", static_cast<int>(fileLength),
          payload ? static_cast<int>(payload->length()) : 0);
    send_(TBL10nMessageStringsFile, payload);
}

// `name` carries the parameter list, so each expansion defines one method whose `byte` expression
// can use that method's parameters.
#define TB_L10N_SEND(name, type, byte)               \
    void TBL10nService::name {                       \
        if (!channel() || !channel()->isConnected()) { \
            TBLog(TB_FUNC, "not connected");         \
            return;                                  \
        }                                            \
        send_(type, bytePayload(byte));              \
    }

// Flags send 1 or 0. The commands that carry no value send 1, and the receiver does not read that
// byte.
TB_L10N_SEND(sendDoubleLengthSetEnabled(bool enabled), TBL10nMessageDoubleLength, enabled ? 1 : 0)
TB_L10N_SEND(sendXxxSetEnabled(bool enabled), TBL10nMessageXxx, enabled ? 1 : 0)
TB_L10N_SEND(sendToggleFastAnimations(), TBL10nMessageToggleFastAnimations, 1)
TB_L10N_SEND(sendL10nReset(), TBL10nMessageResetL10n, 1)
TB_L10N_SEND(sendStateZeroReset(), TBL10nMessageResetStateZero, 1)
TB_L10N_SEND(sendUserDefaultsReset(), TBL10nMessageResetUserDefaults, 1)
