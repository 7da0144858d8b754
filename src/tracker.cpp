#include "tracker.hpp"
