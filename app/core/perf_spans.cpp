/*
 * Defines the span recorder provider, whose default value is a null recorder.
 */
#include "core/perf_spans.h"

namespace tambrel {

const state::Provider<std::shared_ptr<SpanRecorder>> spanRecorderProvider{
    "spanRecorderProvider", [](state::Ref&) { return std::shared_ptr<SpanRecorder>(); }};

}  // namespace tambrel
