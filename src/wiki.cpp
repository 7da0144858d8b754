#include "wiki.hpp"
