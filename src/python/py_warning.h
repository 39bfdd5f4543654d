// Python warnings issued by the entry points once their work is done.
#pragma once
#include "python/py_error.h"

#include <span>
#include <string>

namespace lirn::py {

// Issues one RuntimeWarning per text, in order, attributed to the calling Python code. A warning that
// the user's filters turn into an exception stops there and is returned as the failure.
PyResult<void> warn_runtime(std::span<const std::string> texts);

}  // namespace lirn::py
