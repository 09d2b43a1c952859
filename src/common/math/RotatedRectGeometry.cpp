/*
 * Computes the smallest rotated rectangle around a set of points, and separately their
 * axis-aligned bounds. The points are reduced to a convex hull, built from four chains over
 * pointers sorted by coordinates; calipers then turn around the hull and keep the orientation with
 * the least area. The calipers need the hull in counterclockwise order (y upwards), which is why
 * the hull is requested with clockwise set to false. The public entry point finally brings angles
 * of 90 degrees or more below 90 by swapping the sides.
 */
#include "common/math/RotatedRectGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tavk::impl {
namespace {

// Gives -1, 0 or 1; a NaN gives 0 because both comparisons are false.
template <typename T>
int signOf(T v) {
    return (v > 0) - (v < 0);
}

bool sameCoordinates(const PointPort<float>& a, const PointPort<float>& b) {
    return a.x == b.x && a.y == b.y;
}

RotatedRect pixelRect(float cx, float cy, float width, float height, float angle) {
    RotatedRect r;
    r.center.x = cx;
    r.center.y = cy;
    r.size.width = width;
    r.size.height = height;
    r.angle = angle;
    return r;
}

// Rotates a hull whose input indices run cyclically up or down so that the list starts at the
// smallest (ascending) or largest (descending) index; other lists stay as they are.
void normalizeCyclicOrder(std::vector<int>& hull, std::vector<int>& scratch) {
    const int count = static_cast<int>(hull.size());
    // With fewer than three entries there is no cyclic direction to detect.
    if (count < 3) return;
    int minPos = 0, maxPos = 0, ascendingSteps = 0;
    for (int i = 1; i < count; ++i) {
        const int index = hull[i];
        ascendingSteps += hull[i - 1] < index;
        // Two rises and two falls have been seen, so the list runs in neither direction. The count
        // of rises is then at most count - 3, which makes the test after the loop return as well.
        if (ascendingSteps > 1 && ascendingSteps <= i - 2) break;
        if (index < hull[minPos]) minPos = i;
        if (index > hull[maxPos]) maxPos = i;
    }
    const int distance = std::abs(maxPos - minPos);
    // In a cyclic run the smallest and largest index are neighbours, possibly across the end of
    // the list. For {3, 4, 0, 1} the largest is at 1 and the smallest at 2, so the run ascends and
    // becomes {0, 1, 3, 4}.
    if (!((distance == 1 || distance == count - 1) && (ascendingSteps <= 1 || ascendingSteps >= count - 2))) return;
    const bool ascending = (maxPos + 1) % count == minPos;
    const int first = ascending ? minPos : maxPos;
    if (first == 0) return;
    scratch.assign(count, 0);
    int j = first, i = 0;
    for (; i < count; ++i) {
        const int current = scratch[i] = hull[j];
        const int nextJ = j + 1 < count ? j + 1 : 0;
        // The tests above are only necessary conditions, so each step is checked while copying.
        // One step in the wrong direction stops the copy, and the hull is left as it was.
        if (i < count - 1 && ascending != (current < hull[nextJ])) break;
        j = nextJ;
    }
    if (i == count) hull = scratch;
}

}  // namespace

void sortPointPointersPort(PointPort<float>** begin, PointPort<float>** end) {
    std::sort(begin, end, [](const PointPort<float>* a, const PointPort<float>* b) {
        if (a->x != b->x) return a->x < b->x;
        if (a->y != b->y) return a->y < b->y;
        // The pointer breaks ties between equal coordinates. This makes the order total, so the
        // result does not depend on how std::sort treats equal elements.
        return std::less<const PointPort<float>*>()(a, b);
    });
}

// Walks the sorted points from start to end and keeps the corners that turn in the direction of
// convexSign. The stack holds sorted indices, and its top is a look-ahead to the point under test,
// which may lie one step past end.
int convexHullSklanskyPort(PointPort<float>* const* array, int start, int end, int* stack, int runSign,
                           int convexSign) {
    const int increment = end > start ? 1 : -1;
    // Since the points are sorted, equal coordinates at both ends mean that all points between
    // them are equal too, and one entry stands for the chain.
    if (start == end || sameCoordinates(*array[start], *array[end])) {
        stack[0] = start;
        return 1;
    }
    int previous = start, current = start + increment, next = current + increment;
    int size = 3;
    stack[0] = previous;
    stack[1] = current;
    stack[2] = next;
    const int stop = end + increment;
    while (next != stop) {
        const float currentY = array[current]->y;
        const float by = array[next]->y - currentY;
        // The step runs back in y, away from the end of the chain, so this point cannot be on it.
        // Only the look-ahead moves on.
        if (signOf(by) == runSign) {
            next += increment;
            stack[size - 1] = next;
            continue;
        }
        const float ax = array[current]->x - array[previous]->x;
        const float bx = array[next]->x - array[current]->x;
        const float ay = currentY - array[previous]->y;
        // A product of two floats is exact in double. For (0,0), (1,1), (2,2) the result is 0,
        // which matches neither convexSign, so the middle point of a straight run is dropped.
        const double convexity = static_cast<double>(ay) * bx - static_cast<double>(ax) * by;
        if (signOf(convexity) == convexSign && (ax != 0 || ay != 0)) {
            previous = current;
            current = next;
            next += increment;
            stack[size++] = next;
        } else if (previous == start) {
            // There is no earlier corner to fall back to, so the rejected point is replaced
            // directly and the start stays in place.
            current = next;
            stack[1] = current;
            next += increment;
            stack[2] = next;
        } else {
            // Removes the rejected corner and steps back by one. The look-ahead is not advanced,
            // so the same point is tested again against the shortened chain, which may remove
            // further corners.
            stack[size - 2] = next;
            current = previous;
            previous = stack[size - 4];
            --size;
        }
    }
    // The top entry is the look-ahead past the end and is not part of the chain.
    return size - 1;
}

// Both vectors must be distinct objects, because hull is cleared before the chosen points are
// copied out of points.
void convexHullPort(const std::vector<PointPort<float>>& points, std::vector<PointPort<float>>& hull, bool clockwise) {
    const int n = static_cast<int>(points.size());
    if (n == 0) return;
    std::vector<PointPort<float>*> sorted(n);
    auto* base = const_cast<PointPort<float>*>(points.data());  // read only; pointers give input positions
    for (int i = 0; i < n; ++i) sorted[i] = base + i;
    sortPointPointersPort(sorted.data(), sorted.data() + n);

    // Strict comparisons keep the first extreme in sorted order, so among points of equal y the
    // one with the smallest x is taken.
    int minY = 0, maxY = 0;
    for (int i = 1; i < n; ++i) {
        const float y = sorted[i]->y;
        if (sorted[minY]->y > y) minY = i;
        if (sorted[maxY]->y < y) maxY = i;
    }
    const auto inputPosition = [&](int sortedIndex) { return static_cast<int>(sorted[sortedIndex] - base); };

    // Two stacks share one workspace; a chain never needs more than its points plus two.
    std::vector<int> stack(static_cast<std::size_t>(n) + 4);
    std::vector<int> order;
    order.reserve(n);
    // First and last agree, so all points coincide and the first input point represents them.
    if (sameCoordinates(*sorted[0], *sorted[n - 1])) {
        order.push_back(0);
    } else {
        int* tl = stack.data();
        int tlCount = convexHullSklanskyPort(sorted.data(), 0, maxY, tl, -1, 1);
        // The second chain starts on the look-ahead slot of the first, which is no longer needed.
        int* tr = stack.data() + tlCount;
        int trCount = convexHullSklanskyPort(sorted.data(), n - 1, maxY, tr, -1, -1);
        if (!clockwise) {
            std::swap(tl, tr);
            std::swap(tlCount, trCount);
        }
        // The first chain leaves out its last point and the second, read backwards, leaves out its
        // first. The shared extreme is thus added once, and the far end is left for the lower
        // chains to add.
        for (int i = 0; i < tlCount - 1; ++i) order.push_back(inputPosition(tl[i]));
        for (int i = trCount - 1; i > 0; --i) order.push_back(inputPosition(tr[i]));
        // The inner upper corner to compare with the lower chains; -1 means that neither upper
        // chain has a point between its ends, and the comparison is skipped.
        const int stopIndex = trCount > 2 ? tr[1] : tlCount > 2 ? tl[tlCount - 2] : -1;

        int* bl = stack.data();
        int blCount = convexHullSklanskyPort(sorted.data(), 0, minY, bl, 1, -1);
        int* br = stack.data() + blCount;
        int brCount = convexHullSklanskyPort(sorted.data(), n - 1, minY, br, 1, 1);
        if (clockwise) {
            std::swap(bl, br);
            std::swap(blCount, brCount);
        }
        if (stopIndex >= 0) {
            const int checkIndex = blCount > 2 ? bl[1] : blCount + brCount > 2 ? br[2 - blCount] : -1;
            // All points on one line: the lower chain would only mirror the upper one.
            if (checkIndex == stopIndex ||
                (checkIndex >= 0 && sameCoordinates(*sorted[checkIndex], *sorted[stopIndex]))) {
                blCount = std::min(blCount, 2);
                brCount = std::min(brCount, 2);
            }
        }
        for (int i = 0; i < blCount - 1; ++i) order.push_back(inputPosition(bl[i]));
        for (int i = brCount - 1; i > 0; --i) order.push_back(inputPosition(br[i]));
        // The chains have been copied into order by now, so their workspace can serve as scratch
        // space.
        normalizeCyclicOrder(order, stack);
    }
    hull.clear();
    hull.reserve(order.size());
    for (const int index : order) hull.push_back(points[index]);
}

// Needs a counterclockwise hull without repeated neighbours, as an edge of length zero has no
// finite inverse, and room for six floats in out.
void rotatingCalipersPort(const PointPort<float>* points, int n, int mode, float* out) {
    if (mode != 0) throw std::invalid_argument("rotatingCalipersPort supports the minimum-area mode only");
    std::vector<float> inverseLength(n);
    std::vector<PointPort<float>> edge(n);
    int left = 0, right = 0, top = 0, bottom = 0;
    float leftX = points[0].x, rightX = leftX, topY = points[0].y, bottomY = topY;
    for (int i = 0; i < n; ++i) {
        const auto& p = points[i];
        if (p.x < leftX) leftX = p.x, left = i;
        if (p.x > rightX) rightX = p.x, right = i;
        if (p.y > topY) topY = p.y, top = i;
        if (p.y < bottomY) bottomY = p.y, bottom = i;
        const auto& q = points[i + 1 < n ? i + 1 : 0];
        edge[i].x = q.x - p.x;
        edge[i].y = q.y - p.y;
        const double dx = edge[i].x, dy = edge[i].y;
        inverseLength[i] = static_cast<float>(1.0 / std::sqrt(dx * dx + dy * dy));
    }
    {
        // Starting from the last edge tests the corner at point 0 as well. If no corner turns, the
        // polygon has no area and no orientation can be chosen.
        double ax = edge[n - 1].x, ay = edge[n - 1].y;
        bool turns = false;
        for (int i = 0; i < n && !turns; ++i) {
            const double bx = edge[i].x, by = edge[i].y;
            turns = ax * by - ay * bx != 0;
            ax = bx;
            ay = by;
        }
        if (!turns) throw std::runtime_error("All points of the convex hull are collinear");
    }

    int seq[4] = {bottom, right, top, left};
    float bestArea = std::numeric_limits<float>::max();
    float bestA = 0, bestB = 0, bestWidth = 0, bestHeight = 0;
    int bestLeft = 0, bestBottom = 0;
    for (int k = 0; k < n; ++k) {
        // Each edge is turned back by 0, 90, 180 or 270 degrees according to its side, so that the
        // four can be compared as if all belonged to the bottom side.
        const PointPort<float> candidate[4] = {{edge[seq[0]].x, edge[seq[0]].y},
                                               {edge[seq[1]].y, -edge[seq[1]].x},
                                               {-edge[seq[2]].x, -edge[seq[2]].y},
                                               {-edge[seq[3]].y, edge[seq[3]].x}};
        int main = 0;
        // A negative cross product means that this edge needs a smaller turn than the best so far;
        // on a tie the earlier side stays.
        for (int i = 1; i < 4; ++i)
            if (candidate[i].y * candidate[main].x - candidate[i].x * candidate[main].y < 0) main = i;

        const int lead = seq[main];
        const float leadX = edge[lead].x * inverseLength[lead];
        const float leadY = edge[lead].y * inverseLength[lead];
        // (a, b) is the unit direction of the rectangle's width, with the quarter turns of the
        // chosen side undone. A right-hand edge pointing along (0, 1) gives (1, 0).
        float a = 0, b = 0;
        switch (main) {
            case 0:
                a = leadX, b = leadY;
                break;
            case 1:
                a = leadY, b = -leadX;
                break;
            case 2:
                a = -leadX, b = -leadY;
                break;
            default:
                a = -leadY, b = leadX;
                break;
        }
        // The side now flush with its edge moves to the next point. Each round uses up one edge,
        // so n rounds are enough.
        seq[main] = seq[main] + 1 == n ? 0 : seq[main] + 1;

        // The extent from left to right is projected on (a, b), and below the extent from bottom
        // to top on (-b, a).
        const float width = (points[seq[1]].x - points[seq[3]].x) * a + (points[seq[1]].y - points[seq[3]].y) * b;
        const float dx = points[seq[2]].x - points[seq[0]].x;
        const float dy = points[seq[2]].y - points[seq[0]].y;
        const float height = -dx * b + dy * a;
        const float area = width * height;
        // On equal areas the later round wins, which decides the reported angle for shapes with
        // several best rectangles.
        if (area <= bestArea) {
            bestArea = area;
            bestLeft = seq[3];
            bestA = a;
            bestB = b;
            bestWidth = width;
            bestHeight = height;
            bestBottom = seq[0];
        }
    }
    const float a = bestA, b = bestB;
    // The corner is where the line through the left point, perpendicular to (a, b), meets the line
    // through the bottom point along (a, b). With (a, b) = (1, 0), a left x of 2 and a bottom y of
    // 1, it is (2, 1). The factor k corrects for (a, b) not having exactly unit length.
    const float c1 = a * points[bestLeft].x + b * points[bestLeft].y;
    const float c2 = -b * points[bestBottom].x + a * points[bestBottom].y;
    const float k = 1.0f / (a * a + b * b);
    out[0] = (c1 * a - c2 * b) * k;
    out[1] = (c2 * a + c1 * b) * k;
    out[2] = a * bestWidth;
    out[3] = b * bestWidth;
    out[4] = -b * bestHeight;
    out[5] = a * bestHeight;
}

// An empty input leaves the hull empty and returns a rectangle of zeros.
RotatedRect minAreaRectPort(std::vector<PointPort<float>> points) {
    RotatedRect box = pixelRect(0, 0, 0, 0, 0);
    std::vector<PointPort<float>> hull;
    convexHullPort(points, hull, false);
    float radians = 0;
    if (hull.size() > 2) {
        float out[6];
        rotatingCalipersPort(hull.data(), static_cast<int>(hull.size()), 0, out);
        // The centre is the corner plus half of both side vectors: corner (2, 1) with sides (4, 0)
        // and (0, 2) gives (4, 2).
        box.center.x = (out[2] + out[4]) * 0.5f + out[0];
        box.center.y = (out[3] + out[5]) * 0.5f + out[1];
        box.size.width =
            static_cast<float>(std::sqrt(static_cast<double>(out[2]) * out[2] + static_cast<double>(out[3]) * out[3]));
        box.size.height =
            static_cast<float>(std::sqrt(static_cast<double>(out[4]) * out[4] + static_cast<double>(out[5]) * out[5]));
        radians = static_cast<float>(std::atan2(static_cast<double>(out[3]), static_cast<double>(out[2])));
    } else if (hull.size() == 2) {
        // Two hull points make a flat rectangle: the width is their distance and the angle that of
        // the segment, which can reach 180 degrees.
        box.center.x = (hull[0].x + hull[1].x) * 0.5f;
        box.center.y = (hull[0].y + hull[1].y) * 0.5f;
        const double dx = static_cast<double>(hull[1].x) - hull[0].x;
        const double dy = static_cast<double>(hull[1].y) - hull[0].y;
        box.size.width = static_cast<float>(std::sqrt(dx * dx + dy * dy));
        box.size.height = 0;
        radians = static_cast<float>(std::atan2(dy, dx));
    } else if (hull.size() == 1) {
        box.center.x = hull[0].x;
        box.center.y = hull[0].y;
    }
    box.angle = (radians * 180.0f) / 3.1415927f;
    return box;
}

RotatedRect getOuterRotatedRect(const std::vector<std::array<float, 2>>& points) {
    return utility::getOuterRotatedRect(points);
}

std::tuple<float, float, float, float> getOuterRect(const std::vector<std::array<float, 2>>& points) {
    // at() throws std::out_of_range for an empty list, so the unchecked access after it has a
    // first point.
    float minX = points.at(0)[0], maxX = minX, minY = points[0][1], maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p[0]);
        maxX = std::max(maxX, p[0]);
        minY = std::min(minY, p[1]);
        maxY = std::max(maxY, p[1]);
    }
    return {minX, maxX, minY, maxY};
}

}  // namespace tavk::impl

namespace tavk::utility {

RotatedRect getOuterRotatedRect(const std::vector<std::array<float, 2>>& points) {
    std::vector<impl::PointPort<float>> ported;
    ported.reserve(points.size());
    for (const auto& p : points) ported.push_back({p[0], p[1]});
    RotatedRect box = impl::minAreaRectPort(std::move(ported));
    // A quarter turn with swapped sides describes the same rectangle. The points (0, 0) and (2, 0)
    // arrive with angle 180, width 2 and height 0; two rounds give angle 0 with the same width and
    // height.
    while (box.angle >= 90.0f) {
        box.angle -= 90.0f;
        std::swap(box.size.width, box.size.height);
    }
    return box;
}

}  // namespace tavk::utility
