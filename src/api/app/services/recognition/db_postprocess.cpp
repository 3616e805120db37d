/*
 * Turns a DB text detector's probability map into four-corner text boxes in source-picture pixels.
 * db_boxes thresholds the map, traces the outlines of the regions, and fits a least-area rotated
 * rectangle to each. It drops rectangles that are too small or whose mean probability is too low,
 * grows the rest outward by the unclip distance, and scales and clamps them to the source picture.
 * Finally it sorts them into reading order. The helpers in the anonymous namespace are used only
 * by db_boxes, which does not keep any state between calls.
 */
#include "recognition/db_postprocess.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace orlune {
namespace {

// The four corners of the least-area rectangle around `points`, ordered TL, TR, BR, BL, and its
// shorter side.
TextQuad mini_box(const cv::RotatedRect& rect, float* shorter_side) {
  // Sorting the corners by x puts the two left corners first; within each pair the smaller y is
  // the top. For example, (0,0),(10,0),(10,4),(0,4) sorts to (0,0),(0,4),(10,0),(10,4), giving TL
  // (0,0), BL (0,4), TR (10,0), BR (10,4).
  cv::Point2f p[4];
  rect.points(p);
  std::sort(p, p + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  cv::Point2f top_left = p[0].y <= p[1].y ? p[0] : p[1];
  cv::Point2f bottom_left = p[0].y <= p[1].y ? p[1] : p[0];
  cv::Point2f top_right = p[2].y <= p[3].y ? p[2] : p[3];
  cv::Point2f bottom_right = p[2].y <= p[3].y ? p[3] : p[2];
  *shorter_side = std::min(rect.size.width, rect.size.height);
  return {top_left, top_right, bottom_right, bottom_left};
}

// Mean probability inside the quad.
float box_score(const cv::Mat& probability, const TextQuad& quad) {
  // Takes the quad's bounding box clamped to the map and fills the quad, shifted into that box's
  // coordinates, into a mask of the same size. It then averages the map only where the mask is
  // set.
  const int w = probability.cols;
  const int h = probability.rows;
  float min_x = quad[0].x, max_x = quad[0].x, min_y = quad[0].y, max_y = quad[0].y;
  for (const auto& p : quad) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  // Clamping to w - 1 and h - 1 keeps the region of interest inside the map even when a fitted
  // rectangle sticks out past its edge.
  const int x0 = std::clamp(static_cast<int>(std::floor(min_x)), 0, w - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(max_x)), 0, w - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(min_y)), 0, h - 1);
  const int y1 = std::clamp(static_cast<int>(std::ceil(max_y)), 0, h - 1);
  cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
  std::vector<cv::Point> polygon;
  for (const auto& p : quad) {
    polygon.emplace_back(static_cast<int>(p.x - x0), static_cast<int>(p.y - y0));
  }
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
  return static_cast<float>(cv::mean(probability(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)), mask)[0]);
}

// Shoelace formula. The square (0,0),(2,0),(2,2),(0,2) sums to 0 + 4 + 4 + 0 = 8, giving an area
// of 4.
double quad_area(const TextQuad& q) {
  double area = 0;
  for (int i = 0; i < 4; ++i) {
    const auto& a = q[i];
    const auto& b = q[(i + 1) % 4];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return std::abs(area) / 2;
}

// The sum of the four edge lengths, with the last corner closing back to the first.
double quad_perimeter(const TextQuad& q) {
  double length = 0;
  for (int i = 0; i < 4; ++i) length += cv::norm(q[i] - q[(i + 1) % 4]);
  return length;
}

// Reading order: by top edge, then left to right among boxes on about the same line.
void sort_reading_order(std::vector<TextQuad>& boxes) {
  // First sort by top-left y, then by x. The pass below then bubbles a box back past any earlier
  // box whose top-left lies within 10 pixels vertically but further right. For example, A at
  // (50,0) and B at (10,5) swap, so B comes first.
  std::sort(boxes.begin(), boxes.end(), [](const TextQuad& a, const TextQuad& b) {
    return a[0].y != b[0].y ? a[0].y < b[0].y : a[0].x < b[0].x;
  });
  for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
    // j counts down to 0 and stops when it wraps around to the largest size_t value.
    for (std::size_t j = i; j != static_cast<std::size_t>(-1); --j) {
      if (std::abs(boxes[j + 1][0].y - boxes[j][0].y) < 10 && boxes[j + 1][0].x < boxes[j][0].x) {
        std::swap(boxes[j], boxes[j + 1]);
      } else {
        break;
      }
    }
  }
}

}  // namespace

std::vector<TextQuad> db_boxes(const cv::Mat& probability, cv::Size source_size, const DbOptions& options) {
  std::vector<TextQuad> boxes;
  // An empty map or a non-positive source size yields no boxes. This also keeps the scale factors
  // below from dividing by zero.
  if (probability.empty() || source_size.width <= 0 || source_size.height <= 0) return boxes;
  CV_Assert(probability.type() == CV_32FC1);

  // The comparison yields an 8-bit mask that is set where the probability exceeds the threshold,
  // which is the input findContours needs.
  cv::Mat bitmap = probability > options.threshold;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

  // These factors map map pixels to source pixels. For example, a 640-wide map and a 1280-wide
  // picture give scale_x = 2.
  const float scale_x = static_cast<float>(source_size.width) / static_cast<float>(probability.cols);
  const float scale_y = static_cast<float>(source_size.height) / static_cast<float>(probability.rows);
  // Only the first max_candidates outlines are considered, in the order findContours returns them.
  const std::size_t candidates = std::min<std::size_t>(contours.size(), static_cast<std::size_t>(options.max_candidates));
  for (std::size_t i = 0; i < candidates; ++i) {
    if (contours[i].size() < 3) continue;
    float side = 0;
    cv::RotatedRect rect = cv::minAreaRect(contours[i]);
    TextQuad quad = mini_box(rect, &side);
    if (side < static_cast<float>(options.min_size)) continue;
    if (box_score(probability, quad) < options.box_threshold) continue;

    // Grow the (shrunk) text kernel back by the unclip distance on every side.
    const double perimeter = quad_perimeter(quad);
    if (perimeter <= 0) continue;
    // The unclip distance is area * ratio / perimeter. A 100 x 10 box with ratio 1.5 gives 1000 *
    // 1.5 / 220 ≈ 6.8, so each side grows by about 13.6 to roughly 113.6 x 23.6.
    const float distance = static_cast<float>(quad_area(quad) * options.unclip_ratio / perimeter);
    rect.size.width += 2 * distance;
    rect.size.height += 2 * distance;
    quad = mini_box(rect, &side);
    // After growing, the shorter side must reach min_size + 2 map pixels.
    if (side < static_cast<float>(options.min_size + 2)) continue;

    for (auto& p : quad) {
      // Corners are rounded to whole source pixels and clamped to the range 0 through width or
      // height inclusive.
      p.x = std::clamp(std::round(p.x * scale_x), 0.0f, static_cast<float>(source_size.width));
      p.y = std::clamp(std::round(p.y * scale_y), 0.0f, static_cast<float>(source_size.height));
    }
    // Both edges from the top-left corner must exceed 3 source pixels; this catches boxes squashed
    // by the clamping.
    const float width = static_cast<float>(cv::norm(quad[0] - quad[1]));
    const float height = static_cast<float>(cv::norm(quad[0] - quad[3]));
    if (width <= 3 || height <= 3) continue;
    boxes.push_back(quad);
  }
  sort_reading_order(boxes);
  return boxes;
}

}  // namespace orlune
