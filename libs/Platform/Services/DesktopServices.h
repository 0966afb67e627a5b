// The Linux desktop's own counterparts of what leaves the program (Recorders.h): links open with
// the desktop's opener (xdg-open), mail goes to the user's mail program through xdg-email, and a
// post to a sharing service opens the service's web share page in the browser and saves its picture
// in the user's Pictures folder (the XDG user directory).
//
// Each needs a display (DISPLAY or WAYLAND_DISPLAY) and its program on the PATH; without them the
// answer is no: a link is not opened, mail cannot be sent (the screens take their no-mail path) and
// the sharing services are not offered. Programs are started and left to run; a helper thread of
// the process collects each when it ends.
//
//     pf::desktop::install();   // the program, once at start
#pragma once

#include <string>
#include <vector>

#include "Platform/UI/Image.h"
#include "Platform/UI/Recorders.h"

namespace pf::desktop {

// Whether a display is there for the desktop's programs to show on.
bool hasDisplay();
// The program's full path when the PATH has it, else empty.
std::string findProgram(const std::string& name);
// Starts the program (looked up on the PATH) with the arguments; false when it could not start,
// or while kMaxRunningOpeners programs started here (openers, the mail program) still run. One
// thread waits for all of them.
bool launch(const std::vector<std::string>& argv);
inline constexpr size_t kMaxRunningOpeners = 8;
// How many of them run now.
size_t runningOpeners();

// Opens an http, https or mailto address with xdg-open; false for another kind of address, with
// no display, or without the opener.
bool openURL(const std::string& url);

// Whether xdg-email can be reached.
bool canSendMail();
// Recipients that are no plain address are left out (see pf::isPlainMailAddress).
using pf::isPlainMailAddress;
// The attachments' folders in the temporary directory begin so.
inline constexpr const char* kMailFolderPrefix = "vellumix-mail-";
// How long xdg-email has to say whether the mail program took the mail.
inline constexpr double kMailHandOverWait = 10;
// Hands the mail to xdg-email: plain-address recipients and copies (others are left out with a log
// line), subject, the body as plain text, and each attachment written under its own name into a
// new folder of the temporary directory. `done` hears on the main thread whether xdg-email ended
// well; a mail it refused has its folder removed at once.
void sendMail(const Outbox::Mail& mail, Outbox::MailDone done);
// Removes the attachments' folders of earlier mails (ours only); install() does it at start.
void removeStaleMailFolders();

// The sharing services whose web share pages exist, and the page for a post of text and link.
const std::vector<std::string>& webShareServices();
std::string webShareAddress(const std::string& service, const std::string& text, const std::string& url);
// The user's Pictures folder: XDG_PICTURES_DIR of the user-dirs file in XDG_CONFIG_HOME (else
// ~/.config) as GLib reads it, the first time it is asked in the process; else ~/Pictures.
std::string picturesFolder();
// Saves the picture as "Vellumix <date and time>.png" (a number added while that name is taken, by
// anything: what stands there is left as it is) in the folder, made when missing; the file's path,
// or empty when it could not be written (and then `failure`, when given, says why).
std::string savePicture(const Image& image, const std::string& folder, std::string* failure = nullptr);
// Opens the post's web share page and saves its pictures; `note` says where they went, or that
// and why they could not be saved.
bool post(const Outbox::Post& post, std::string& note);

// Makes the outbox use the above: links, mail and posts, mail's and the services' availability;
// clears the folders earlier mails left.
void install();

}  // namespace pf::desktop
