/*
 * Decodes a capability, checks that its receiver is the last delegatee, or the user key when there
 * are no delegations, and runs its queries and text forms for crashes alone.
 */
#include "fuzz_check.h"
#include "willow/mc_capability.h"

using namespace tambrel::willow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader reader({data, size});
    auto cap = readCapability(reader);
    fuzz::checkFailure(cap, reader, 0);
    if (!cap.ok()) return 0;
    FUZZ_CHECK(cap->receiver() ==
               (cap->delegations().empty() ? cap->userKey() : cap->delegations().back().delegatee));
    (void)cap->is_valid();
    (void)cap->grants_entry(cap->userKey(), WillowPath(), 0);
    (void)cap->toJson().dump();
    (void)cap->toString();
    for (size_t i = 0; i < cap->delegations().size(); ++i) (void)cap->handover(i);
    auto again = cap->encode();
    // A decoded capability may still refuse to encode; the round trip is then skipped.
    if (again.ok()) {
        ByteReader check(*again);
        auto decoded = readCapability(check);
        FUZZ_CHECK(decoded.ok() && check.at_end());
        FUZZ_CHECK(*decoded == *cap);
    }
    return 0;
}
