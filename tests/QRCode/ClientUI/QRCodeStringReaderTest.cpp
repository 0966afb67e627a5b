/*
 * Checks that TBQRCodeStringReader splits a scanned text on slashes into a header, a version, a
 * host name, an access secret and any number of addresses, or sets one of its two flags instead.
 * It also checks that the secret the reader holds stays out of the log lines and the description
 * it writes. The first test runs a table of texts through a fresh reader each and compares every
 * accessor against the row. The second swaps in a console sink and a shared log manager around one
 * reader, and restores both before reading back what was written.
 */
#include "QRCode/ClientUI/TBQRCodeStringReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CorvaKit/Utils/TBLogManager.h"

namespace {

using Strings = std::vector<std::string>;

// One table row: the text given to the reader (nullopt for none), the two flags expected, and the
// four fields expected. Nullopt means the accessor must return no value. An invalid code empties
// every field, while a bad version still reports its version and empties the rest.
struct Case {
    const char* what;
    std::optional<std::string> text;
    bool invalidCode;
    bool invalidVersion;
    std::optional<std::string> version;
    std::optional<std::string> hostname;
    std::optional<std::string> secret;
    std::optional<Strings> addresses;
};

TEST(QRCodeStringReaderTest, ParsesEachTextIntoItsFieldsOrOneFlag) {
    // The rows trace these rules. A text needs five slash-separated fields, so four fail, but a
    // trailing slash adds an empty fifth field, which passes with no addresses. The header must
    // match exactly. Any version other than exactly 2 sets invalidVersion. Address fields under
    // six characters are dropped, counted in characters: three two-byte characters (six bytes) and
    // three four-byte ones (twelve bytes) are both dropped. Nothing is trimmed.
    const Case cases[] = {
        {"a good code", "Vellumix/2/desk/s3cr3t/192.168.1.20/10.0.0.2", false, false, "2", "desk", "s3cr3t",
         Strings{"192.168.1.20", "10.0.0.2"}},
        {"no text at all", std::nullopt, true, false, {}, {}, {}, {}},
        {"empty text", "", true, false, {}, {}, {}, {}},
        {"four fields, no address field", "Vellumix/2/desk/s3cr3t", true, false, {}, {}, {}, {}},
        {"a trailing slash makes the fifth, empty, field", "Vellumix/2/desk/s3cr3t/", false, false, "2", "desk",
         "s3cr3t", Strings{}},
        {"header in capitals", "VELLUMIX/2/desk/s3cr3t/1.1.1.1", true, false, {}, {}, {}, {}},
        {"header that goes on", "Vellumixes/2/desk/s3cr3t/1.1.1.1", true, false, {}, {}, {}, {}},
        {"header with a space", " Vellumix/2/desk/s3cr3t/1.1.1.1", true, false, {}, {}, {}, {}},
        {"newer version", "Vellumix/3/desk/s3cr3t/1.1.1.1", false, true, "3", {}, {}, {}},
        {"padded version", "Vellumix/02/desk/s3cr3t/1.1.1.1", false, true, "02", {}, {}, {}},
        {"decimal version", "Vellumix/2.0/desk/s3cr3t/1.1.1.1", false, true, "2.0", {}, {}, {}},
        {"empty version", "Vellumix//desk/s3cr3t/1.1.1.1", false, true, "", {}, {}, {}},
        {"short and empty address fields dropped, 6 and 7 characters kept in order",
         "Vellumix/2/desk/s3cr3t/1.2.3//abcdef/1.1.1.1/12345/1.1.1.1", false, false, "2", "desk", "s3cr3t",
         Strings{"abcdef", "1.1.1.1", "1.1.1.1"}},
        {"lengths in characters: three two-byte characters are short, six are kept",
         "Vellumix/2/desk/s3cr3t/\u00e9\u00e9\u00e9/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9/\U0001F58A\U0001F58A\U0001F58A", false,
         false, "2", "desk", "s3cr3t", Strings{"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}},
        {"empty host name and secret", "Vellumix/2///127.0.0.1", false, false, "2", "", "", Strings{"127.0.0.1"}},
        {"every field after the fourth is an address",
         "Vellumix/2/d/s/10.0.0.1/10.0.0.2/10.0.0.3/10.0.0.4/10.0.0.5/10.0.0.6", false, false, "2", "d", "s",
         Strings{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}},
        {"nothing is trimmed", "Vellumix/2/ desk / s /  1.1.1.1 ", false, false, "2", " desk ", " s ",
         Strings{"  1.1.1.1 "}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the row's description, since every row fails at the same lines.
        SCOPED_TRACE(c.what);
        TBQRCodeStringReader reader(c.text);
        EXPECT_EQ(reader.invalidCode(), c.invalidCode);
        EXPECT_EQ(reader.invalidVersion(), c.invalidVersion);
        // Optionals compare presence as well as value, so a row expecting {} fails even if the
        // reader returns an empty string.
        EXPECT_EQ(reader.version(), c.version);
        EXPECT_EQ(reader.hostname(), c.hostname);
        EXPECT_EQ(reader.accessSecret(), c.secret);
        EXPECT_EQ(reader.addresses(), c.addresses);
    }
}

// Gathers both the console and the log file while info logging is on. It then checks that the host
// name was logged, that the secret appears only as a redacted marker, and that the description
// leaves it out too.
TEST(QRCodeStringReaderTest, TheSecretNeverReachesTheLogNorTheDescription) {
    // Every line, console and file, of a reader made with info logging on.
    const std::string path = ::testing::TempDir() + "qrcode-reader-log.txt";
    // Deletes any file left by an earlier run, so the file read below holds only this reader's
    // lines.
    std::remove(path.c_str());
    std::mutex mutex;
    std::string console;
    // The buffer is appended under a mutex so concurrent log writes cannot interleave inside it.
    // The previous sink is kept so it can be put back.
    auto previousSink = TBLogManager::setConsoleSink([&](std::string_view line) {
        std::lock_guard<std::mutex> guard(mutex);
        console.append(line).append("\n");
    });
    auto manager = std::make_shared<TBLogManager>(path);
    auto previousManager = TBLogManager::setSharedManager(manager);
    // The previous setting is put back afterwards, so later tests keep their logging level.
    const bool wasEnabled = manager->infoLogEnabled();
    manager->setInfoLogEnabled(true);
    const std::string secret = "Zq9-secret-Pw";
    TBQRCodeStringReader reader("Vellumix/2/studio-desk/" + secret + "/127.0.0.1");
    const std::string description = reader.description();
    // Undoes the setup in reverse order, and releases this test's manager before its file is read
    // back.
    manager->setInfoLogEnabled(wasEnabled);
    TBLogManager::setSharedManager(previousManager);
    manager.reset();
    TBLogManager::setConsoleSink(previousSink);
    std::ifstream file(path);
    // Joins console and file output, so each search below covers both.
    const std::string log = console + std::string(std::istreambuf_iterator<char>(file), {});
    std::remove(path.c_str());

    // Asserted first: if the reader had not read the secret, the checks for its absence below
    // would pass for nothing.
    ASSERT_EQ(reader.accessSecret(), secret);
    // Proves lines were written at all, for the same reason.
    EXPECT_NE(log.find("studio-desk"), std::string::npos) << "the lines were written: " << log;
    EXPECT_NE(log.find("secret:   <redacted>"), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_NE(description.find("host:studio-desk"), std::string::npos) << description;
    EXPECT_NE(description.find("addresses:(127.0.0.1)"), std::string::npos) << description;
    EXPECT_EQ(description.find(secret), std::string::npos) << description;
}

}  // namespace
