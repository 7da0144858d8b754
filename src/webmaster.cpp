#include "webmaster.hpp"
