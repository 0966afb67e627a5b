// Where camera frames come from.
//
// The button sensing never talks to a camera itself: it is given a capture source of the platform
// layer, which stands for the capture session, its front camera and the video-data output
// together. The program's front camera is the platform's front-facing device, of which this
// system knows none (so no sensing runs); tests install a fake that hands over synthetic frames.
#pragma once

#include <memory>

#include "Platform/Devices/Camera.h"

// '420v': bi-planar 4:2:0, video range.
constexpr uint32_t kTBCameraPixelFormat420v = pf::kPixelFormat420v;

using TBCameraFrame = pf::CameraFrame;
using TBFrameDuration = pf::FrameDuration;
using TBCameraSource = pf::CaptureSource;

// The front camera of this device as a capture source, or none: the one installed with
// TBSetFrontFacingCaptureDevice, else a session over the platform's front-facing device.
std::shared_ptr<TBCameraSource> TBFrontFacingCaptureDevice();
void TBSetFrontFacingCaptureDevice(std::shared_ptr<TBCameraSource> source);
