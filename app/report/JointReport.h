// The joint calibration of a multi-view problem file in the reports: as text
// after the answer, as the JSON document's "joint_calibration", and as the
// camera file of --camera-out (OpenCV FileStorage YAML).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/analysis/JointAnswer.h"
#include "app/common/Options.h"

// The intrinsics with standard errors, the correlations of the estimated
// intrinsics, each view's RMS error and pose, the overall RMS error, the
// solve's time, then one line per condition or a line saying there is none.
std::string TextJoint(const JointAnswer& joint);
nlohmann::ordered_json JointJson(const JointAnswer& joint);

// Why the camera file cannot be written at --camera-out, checked before any
// work: it is a file that the program reads or writes beside (WriteClash), or
// creating and removing a file beside it fails; empty when it can.
std::string CameraFileProblem(const Options& options);
// Writes the camera file: to a temporary file beside `path`, renamed over it
// once complete, so that no reader sees it half-written. Why not, or empty.
std::string WriteCameraFile(const std::string& path, const JointAnswer& joint);
