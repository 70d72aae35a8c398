// The native reply codec: one result message decoded as decodeNativeResult does, with its success
// values read by a script the input chooses. The input is a header byte (low four bits: how many
// script steps follow; bit 7: whether the call decodes error messages), the steps (one byte each,
// the reader call), then the message.
//
// Every refusal is one of the bridge's four classes. Values read are written again with the
// argument writer and give back the message's bytes; an error message's text (its reason(): what()
// ends at a NUL) does the same.
// isStrictUtf8 agrees with the Willow codec's UTF-8 check on every input.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_fuzz.h"
#include "bridge/native_bridge.h"
#include "bridge/native_codec.h"
#include "bridge/native_errors.h"
#include "core/errors.h"
#include "willow/willow_path.h"

using namespace tambrel;
using namespace tambrel::bridge;

namespace {

// The library's buffer calls, on the C heap.
NativeLibrary::Exports heapExports() {
    NativeLibrary::Exports e;
    e.bufferNew = [](int32_t size) { return static_cast<uint8_t*>(std::malloc(size)); };
    e.bufferResize = [](uint8_t* data, int32_t, int32_t size) {
        return static_cast<uint8_t*>(std::realloc(data, size));
    };
    e.bufferFree = [](uint8_t* data, int32_t) { std::free(data); };
    return e;
}

const NativeLibrary::Exports& exports() {
    static const NativeLibrary::Exports e = heapExports();
    return e;
}

enum class Step : uint8_t { U8, U16, U32, U64, Bytes, Text, BytesList, TextList, BoolList, Count };

base::Bytes written(const NativeArgumentWriter& w) {
    return base::Bytes(w.data(), w.data() + w.used());
}

// Reads the script's values and writes each again. A bool list is written as 0 and 1, so it
// gives back the message's length only.
void runScript(NativeResultReader& r, const std::vector<Step>& steps, NativeArgumentWriter& w,
               bool& exact) {
    for (Step step : steps) {
        switch (step) {
            case Step::U8:
                w.u8(r.u8());
                break;
            case Step::U16:
                w.u16(r.u16());
                break;
            case Step::U32:
                w.u32(r.u32());
                break;
            case Step::U64:
                w.u64(r.u64());
                break;
            case Step::Bytes:
                w.bytes(r.bytes());
                break;
            case Step::Text: {
                const std::string text = r.text();
                FUZZ_CHECK(willow::detail::utf8_fault(text).empty());
                w.text(text);
                break;
            }
            case Step::BytesList:
                w.bytesList(r.bytesList());
                break;
            case Step::TextList: {
                const std::vector<std::string> list = r.textList();
                w.i32(static_cast<int32_t>(list.size()));
                for (const std::string& text : list) w.text(text);
                break;
            }
            case Step::BoolList: {
                const std::vector<bool> list = r.boolList();
                w.i32(static_cast<int32_t>(list.size()));
                for (bool b : list) w.boolean(b);
                exact = false;
                break;
            }
            case Step::Count:
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_CHECK(isStrictUtf8({data, size}) ==
               willow::detail::utf8_fault(fuzz::textOf(data, size)).empty());
    if (size == 0) return 0;
    const size_t count = data[0] & 0x0F;
    const bool decodesErrors = (data[0] & 0x80) != 0;
    if (size < 1 + count) return 0;
    std::vector<Step> steps;
    for (size_t i = 0; i < count; ++i) {
        steps.push_back(static_cast<Step>(data[1 + i] % static_cast<uint8_t>(Step::Count)));
    }
    const base::ByteView message(data + 1 + count, size - 1 - count);

    NativeArgumentWriter again(exports());
    bool exact = true;
    NativeCallFrame<int> frame;
    frame.decodesErrors = decodesErrors;
    frame.decodeSuccess = [&](NativeResultReader& r) {
        runScript(r, steps, again, exact);
        return 0;
    };
    try {
        (void)decodeNativeResult(message, frame);
    } catch (const FormatError&) {
        return 0;
    } catch (const StateError&) {
        FUZZ_CHECK(message[0] == 2);
        return 0;
    } catch (const NativeCallException& e) {
        FUZZ_CHECK(decodesErrors && message[0] == 1);
        NativeArgumentWriter w(exports());
        w.u8(1).text(e.reason().toStdString());
        FUZZ_CHECK(written(w) == base::Bytes(message.begin(), message.end()));
        return 0;
    } catch (const NativePanicException& e) {
        FUZZ_CHECK(message[0] == 3);
        NativeArgumentWriter w(exports());
        w.u8(3).text(e.reason().toStdString());
        FUZZ_CHECK(static_cast<size_t>(w.used()) <= message.size());
        FUZZ_CHECK(std::memcmp(w.data(), message.data(), w.used()) == 0);
        return 0;
    }
    FUZZ_CHECK(message[0] == 0);
    const base::Bytes back = written(again);
    FUZZ_CHECK(back.size() == message.size() - 1);
    if (exact) FUZZ_CHECK(back == base::Bytes(message.begin() + 1, message.end()));
    return 0;
}
