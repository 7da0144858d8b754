#pragma once

namespace tarvonel {} // namespace tarvonel
