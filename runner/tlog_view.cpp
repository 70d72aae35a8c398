// tlog_view: opens a debug capture (.tlog) with the developers' secret key and prints it.
//
//   tlog_view --keygen SECRET_KEY_FILE     makes a key pair: writes the secret key (64 hex
//                                          digits, mode 0600) and prints the public key, the
//                                          value of the build setting
//                                          TAMBREL_DEBUG_CAPTURE_PUBLIC_KEY
//   tlog_view --key SECRET_KEY_FILE [--json] CAPTURE.tlog
//                                          prints the header and one line per log line
//                                          ("--json": the payload as it is)
//
// The secret key never goes into a build; keep its file to the developers.

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "devmode/debug_capture.h"

namespace {

using tambrel::devmode::CaptureKey;

// Exit code 2 marks a bad command line; a run that starts and then fails returns 1.
int usage() {
    std::cerr << "usage: tlog_view --keygen SECRET_KEY_FILE\n"
                 "       tlog_view --key SECRET_KEY_FILE [--json] CAPTURE.tlog\n";
    return 2;
}

std::string hexOf(const CaptureKey& key) {
    // sodium_bin2hex writes two digits per byte and a closing NUL, so the buffer needs one extra
    // character: a 32-byte key takes 65, and pop_back leaves the 64 digits.
    std::string hex(key.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    hex.pop_back();
    return hex;
}

// Gives nullopt only when the file cannot be opened. An empty file comes back as an empty vector,
// which the caller has to handle as bad content.
std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int keygen(const std::string& path) {
    CaptureKey publicKey{};
    CaptureKey secretKey{};
    crypto_box_keypair(publicKey.data(), secretKey.data());
    // fopen asks for mode 0666, and the mask strips the group and other bits, so the file is 0600
    // from the moment it exists. The mask belongs to the whole process, so it is put back right
    // after the open, whether that worked or not.
    const mode_t old = umask(077);
    // The "x" makes the open fail if the path exists. Overwriting an older key would leave the
    // captures sealed to it impossible to open.
    std::FILE* out = std::fopen(path.c_str(), "wx");
    umask(old);
    if (out == nullptr) {
        std::cerr << "tlog_view: cannot create " << path << " (it must not exist yet)\n";
        sodium_memzero(secretKey.data(), secretKey.size());
        return 1;
    }
    const std::string secret = hexOf(secretKey);
    sodium_memzero(secretKey.data(), secretKey.size());
    const bool written = std::fputs((secret + "\n").c_str(), out) >= 0;
    // fclose stands first so that it runs even after a failed fputs. It also flushes the buffer,
    // so a full disk may show up only here.
    if (std::fclose(out) != 0 || !written) {
        std::cerr << "tlog_view: cannot write " << path << "\n";
        return 1;
    }
    // Printed only once the secret is stored, so a public key on standard output has its key file
    // behind it.
    std::cout << hexOf(publicKey) << "\n";
    return 0;
}

int view(const std::string& keyPath, const std::string& capturePath, bool json) {
    const auto keyText = readFile(keyPath);
    if (!keyText) {
        std::cerr << "tlog_view: cannot read the key file " << keyPath << "\n";
        return 1;
    }
    std::string hex(keyText->begin(), keyText->end());
    // keygen ends the file with a newline, and an editor may leave a carriage return or spaces.
    // Only the end is trimmed.
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) {
        hex.pop_back();
    }
    const auto secretKey = tambrel::devmode::parseCaptureKey(hex);
    sodium_memzero(hex.data(), hex.size());
    if (!secretKey) {
        std::cerr << "tlog_view: the key file does not hold a key (64 hex digits)\n";
        return 1;
    }
    CaptureKey publicKey{};
    // The key file holds just the secret half. The public half is the secret multiplied by the
    // curve's base point, which gives the same value crypto_box_keypair made.
    crypto_scalarmult_base(publicKey.data(), secretKey->data());
    const auto file = readFile(capturePath);
    if (!file) {
        std::cerr << "tlog_view: cannot read " << capturePath << "\n";
        return 1;
    }
    std::string payload;
    try {
        payload = tambrel::devmode::openDebugCapture(publicKey, *secretKey, *file);
    } catch (const tambrel::Error& error) {
        std::cerr << "tlog_view: " << error.what() << "\n";
        return 1;
    }
    // This comes before the parse, so --json prints the opened payload even when it is not valid
    // JSON.
    if (json) {
        std::cout << payload << "\n";
        return 0;
    }
    // The false turns exceptions off, so malformed text gives a discarded value. An array or a
    // number parses but is refused too, because value() and find() below need an object.
    const tambrel::Json doc = tambrel::Json::parse(payload, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        std::cerr << "tlog_view: the capture's payload is not JSON\n";
        return 1;
    }
    std::cout << "header " << doc.value("h", tambrel::Json::object()).dump() << "\n";
    // The phone lines all come before the watch lines; the two are not merged by time. A list that
    // is absent or not an array is skipped.
    for (const char* list : {"phone", "watch"}) {
        const auto it = doc.find(list);
        if (it == doc.end() || !it->is_array()) continue;
        for (const tambrel::Json& entry : *it) {
            const auto line = tambrel::devmode::capturedLineFromJson(entry);
            std::cout << list << " " << line.time << " " << line.level << " [" << line.scope
                      << "] " << line.message << "\n";
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::cerr << "tlog_view: libsodium failed to start\n";
        return 1;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--keygen") return keygen(args[1]);
    std::optional<std::string> key;
    std::optional<std::string> capture;
    bool json = false;
    // --key takes the next argument whatever it looks like, and a repeated --key replaces the
    // earlier one. A second capture path, an unknown option or a --key with nothing after it ends
    // in usage().
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size()) {
            key = args[++i];
        } else if (args[i] == "--json") {
            json = true;
        } else if (!capture && !args[i].empty() && args[i][0] != '-') {
            capture = args[i];
        } else {
            return usage();
        }
    }
    if (!key || !capture) return usage();
    return view(*key, *capture, json);
}
