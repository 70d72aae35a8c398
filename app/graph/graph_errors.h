#pragma once

#include "core/errors.h"

namespace tambrel::graph {

// A stored value of another JSON type than the reader of a record accepts (a number where a text
// belongs, a list where a map belongs). Readers never return a partial record: they throw this.
class GraphTypeError : public Error {
    TAMBREL_ERROR_CLASS(GraphTypeError)
public:
    using Error::Error;
};

}  // namespace tambrel::graph
