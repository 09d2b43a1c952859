#pragma once
// PointCloudData with the PCL types its conversions take and return (getPclData, setPclData,
// ...). Include this, not PointCloudData.hpp, where the conversions are called.

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "tavk/pipeline/datatype/PointCloudData.hpp"
