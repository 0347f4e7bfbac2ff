#pragma once
// A ray (Zun::Ray): a start point and a direction; distances along it are
// in units of the direction's length.

#include "platform/zun/render3d/Vector3.h"

namespace Zun {

struct Ray {
  Vector3 point;
  Vector3 direction;
};

}  // namespace Zun
