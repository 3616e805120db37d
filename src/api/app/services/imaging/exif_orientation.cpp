#include "imaging/exif_orientation.h"

#include <opencv2/core.hpp>

namespace orlune {

bool orientation_swaps_edges(int orientation) { return orientation >= 5 && orientation <= 8; }

cv::Mat apply_exif_orientation(const cv::Mat& stored, int orientation) {
  cv::Mat upright;
  switch (orientation) {
    case 2:  // mirrored left to right
      cv::flip(stored, upright, 1);
      return upright;
    case 3:  // upside down
      cv::flip(stored, upright, -1);
      return upright;
    case 4:  // mirrored top to bottom
      cv::flip(stored, upright, 0);
      return upright;
    case 5:  // mirrored along the main diagonal
      cv::transpose(stored, upright);
      return upright;
    case 6:  // turned a quarter counter-clockwise: turn back clockwise
      cv::rotate(stored, upright, cv::ROTATE_90_CLOCKWISE);
      return upright;
    case 7:  // mirrored along the anti-diagonal
    {
      cv::Mat transposed;
      cv::transpose(stored, transposed);
      cv::flip(transposed, upright, -1);
      return upright;
    }
    case 8:  // turned a quarter clockwise: turn back counter-clockwise
      cv::rotate(stored, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
      return upright;
    default:
      return stored;
  }
}

}  // namespace orlune
