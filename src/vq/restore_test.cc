#include "vq/restore.h"

#include <gtest/gtest.h>
