#include "direct.hpp"
