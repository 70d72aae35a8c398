#pragma once

namespace tambrel::richtext {

// The service whose proxy tags a system uses first.
enum class ProxyBackend { pluralKit, tallowQuill };

}  // namespace tambrel::richtext
