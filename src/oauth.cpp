#include "oauth.hpp"
