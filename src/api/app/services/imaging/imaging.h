#pragma once
// The image derivative functions, without OpenCV or libvips in sight. decode.h adds the
// pixel-level decoder for callers that work on pixels themselves.
#include "imaging/image_dimensions.h"
#include "imaging/image_errors.h"
#include "imaging/image_size.h"
#include "imaging/ingest_images.h"
#include "imaging/quality_reduction.h"
#include "imaging/thumbnails.h"
#include "imaging/watermark.h"
