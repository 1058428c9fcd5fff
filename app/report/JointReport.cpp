/*
 * Reports the joint calibration of several views as text and JSON, and writes its camera as a YAML
 * file that OpenCV's FileStorage can read. Each output starts from a JointAnswer whose calibration
 * may be absent, in which case its reason is passed on instead. CameraFileProblem tests the output
 * path without changing a file already there; WriteCameraFile fills a temporary file and renames
 * it into place. Both return an empty string for success and otherwise the reason.
 */
#include "app/report/JointReport.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "app/common/Format.h"
#include "app/common/Output.h"

namespace {

// The order is that of the distortion vector, k1, k2, p1, p2, k3, which is why the third radial
// term stands after the two tangential ones.
const char* const kMeanings[kIntrinsicCount] = {
    "focal length, columns", "focal length, rows",   "principal point, column", "principal point, row",
    "radial, r^2",           "radial, r^4",          "tangential",              "tangential",
    "radial, r^6"};

std::string Error(double v) { return std::isnan(v) ? "n/a" : Formatted("%.4g", v); }

std::string ViewLabel(const JointAnswer& a, int v) {
  // Dumping the name as JSON quotes it and escapes line breaks and quotes, so a label stays on one
  // line: view 0 "left.png", or just view 0 for an empty name.
  return "view " + std::to_string(v) + (a.names[v].empty() ? "" : " " + nlohmann::json(a.names[v]).dump());
}

// Values of the intrinsics (NaN, written as null, for none) by name.
nlohmann::ordered_json ByName(const double* values) {
  nlohmann::ordered_json o;
  // Reads only the first kIntrinsicCount values, so the full vector of standard errors can be
  // passed although the poses' entries follow in it.
  for (int j = 0; j < kIntrinsicCount; ++j) o[kIntrinsicNames[j]] = values[j];
  return o;
}

// A number as FileStorage writes a double: always with a point and an exponent.
std::string YamlNumber(double v) { return Formatted("%.17e", v); }

std::string YamlMatrix(const char* name, int rows, int cols, const std::vector<double>& data) {
  // The data must come row by row and hold rows * cols values, since the size is not checked here;
  // "dt: d" declares them as doubles.
  std::string text = std::string(name) + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
                     "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: [ ";
  for (std::size_t k = 0; k < data.size(); ++k) text += (k ? ", " : "") + YamlNumber(data[k]);
  return text + " ]\n";
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "out.yml" gives ".", "/out.yml" gives "/" and "a/out.yml" gives "a".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Creates an empty temporary file beside `path` and gives its name, or empty with `why` set.
std::string Temporary(const std::string& path, std::string& why) {
  // mkstemp overwrites the six X in place with a unique ending and creates the file. Staying in
  // the target's directory keeps both names on one file system, which the later rename needs.
  std::string name = path + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    why = std::string("cannot write in ") + Printable(Directory(path)) + ": " + std::strerror(errno);
    return "";
  }
  // As an ordinary new file would be, not the temporary file's 0600.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0666 & ~022 = 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  return name;
}

// The table of the correlations between the intrinsics that were not fixed.
std::string IntrinsicCorrelations(const JointAnswer& a) {
  const JointCalibration& c = *a.calibration;
  std::string header = "  correlations of the intrinsics:\n        ";
  std::vector<int> free;
  for (int j = 0; j < kIntrinsicCount; ++j)
    if (!a.fixed[j]) free.push_back(j);
  // Five blanks and a two-letter name make 7 characters, the width of "%7.3f" and of the padded
  // "n/a" below; the 8 blanks that begin the header match each row's label.
  for (int j : free) header += std::string("     ") + kIntrinsicNames[j];
  std::string text = header + "\n";
  for (int i : free) {
    std::string row = std::string("    ") + kIntrinsicNames[i] + "  ";
    for (int j : free) row += std::isnan(c.Correlation(i, j)) ? "    n/a" : Formatted("%7.3f", c.Correlation(i, j));
    text += row + "\n";
  }
  return text;
}

}  // namespace

std::string TextJoint(const JointAnswer& a) {
  if (!a.calibration) return "joint calibration: none (" + a.why + ")\n";
  const JointCalibration& c = *a.calibration;
  const int views = static_cast<int>(c.poses.size());
  // A start other than "answer" came from the view's own run, and one beginning with "best of"
  // from several. The second kind counts in both: "answer", "best of ..." and one other start give
  // own = 2 and retried = 1.
  int own = 0, retried = 0;
  for (const std::string& s : a.starts) {
    own += s != "answer";
    retried += s.rfind("best of", 0) == 0;
  }
  // The order of the tests matters: when no view started from the answer, that wording wins even
  // if some views were retried.
  const char* starts = own == 0       ? "the answer"
                       : own == views ? "one untimed host run per view (no run was polished)"
                       : retried      ? "the answer and untimed host runs of the other views, more than one where a "
                                        "view's first run ended far off the others"
                                      : "the answer and one untimed host run per other view";
  char line[400];
  std::snprintf(line, sizeof line,
                "joint calibration of %d view%s (least squares on the measured positions; starting poses from %s):\n",
                views, views == 1 ? "" : "s", starts);
  std::string text = line;
  for (int j = 0; j < kIntrinsicCount; ++j) {
    // A fixed parameter was not estimated, so it is marked as such; "n/a" is left for an estimated
    // one without a standard error.
    const std::string error = a.fixed[j] ? "fixed" : Error(c.standardErrors[j]);
    std::snprintf(line, sizeof line, "  %-5s %16.9g %-3s +- %-10s  %s\n", kIntrinsicNames[j], c.intrinsics[j],
                  j < 4 ? "px" : "", error.c_str(), kMeanings[j]);
    text += line;
  }
  // The intrinsics are stored as fx, fy, cx, cy, so the rows of K take the indices 0, 2 and 1, 3.
  std::snprintf(line, sizeof line, "  K     [%.9g 0 %.9g; 0 %.9g %.9g; 0 0 1]  (px)\n", c.intrinsics[0],
                c.intrinsics[2], c.intrinsics[1], c.intrinsics[3]);
  text += line;
  text += IntrinsicCorrelations(a);
  for (int v = 0; v < views; ++v) {
    // A pose holds the rotation vector in elements 0 to 2 and the translation in 3 to 5.
    const Pose& p = c.poses[v];
    std::snprintf(line, sizeof line,
                  "  %s: RMS %.6g px over %d points; rotation vector (%.9g, %.9g, %.9g) rad, translation (%.9g, "
                  "%.9g, %.9g) (start: %s)\n",
                  ViewLabel(a, v).c_str(), c.viewRms[v], c.viewPoints[v], p[0], p[1], p[2], p[3], p[4], p[5],
                  a.starts[v].c_str());
    text += line;
  }
  std::snprintf(line, sizeof line,
                "  RMS reprojection error %.6g px over %d observed points (objective %.9g px); %d iterations, %s, "
                "solve %.3g ms\n",
                c.rms, c.observed, c.objective, c.iterations, c.converged ? "converged" : "not converged",
                1e3 * c.seconds);
  text += line;
  // Two views of 4 points give 16 equations; with the five distortion coefficients held, 4
  // intrinsics and 2 * 6 pose values are 16 unknowns, so nothing is left to estimate the residual
  // variance from.
  if (c.degreesOfFreedom > 0) {
    std::snprintf(line, sizeof line,
                  "  standard errors: (JtJ)^-1 scaled by SSR / %d degrees of freedom (residual standard deviation "
                  "%.4g px), %d estimated parameters\n",
                  c.degreesOfFreedom, std::sqrt(c.residualVariance), c.estimated);
    text += line;
  } else {
    text += "  standard errors: none (" + std::to_string(c.observed) + " observed points leave no residual degrees of freedom)\n";
  }
  if (a.conditions.empty()) text += "  conditions: none\n";
  for (const Condition& k : a.conditions) text += "  " + k.name + ": " + k.detail + "\n";
  return text;
}

nlohmann::ordered_json JointJson(const JointAnswer& a) {
  // Without a calibration the object has just these two keys, so a reader must look at
  // "calibrated" before the others.
  if (!a.calibration) return {{"calibrated", false}, {"why", a.why}};
  const JointCalibration& c = *a.calibration;
  const int n = c.Parameters();
  nlohmann::ordered_json fixed = nlohmann::ordered_json::array(), names = nlohmann::ordered_json::array();
  for (int j = 0; j < kIntrinsicCount; ++j)
    if (a.fixed[j]) fixed.push_back(kIntrinsicNames[j]);
  nlohmann::ordered_json views = nlohmann::ordered_json::array();
  for (int v = 0; v < static_cast<int>(c.poses.size()); ++v) {
    const Pose& p = c.poses[v];
    nlohmann::ordered_json errors;
    // The vector holds the intrinsics first, then six values per view: the first of view 1 is at 9
    // + 6 * 1 + 0 = 15.
    for (int k = 0; k < kPoseCount; ++k) errors[kPoseNames[k]] = c.standardErrors[kIntrinsicCount + kPoseCount * v + k];
    views.push_back({{"name", a.names[v]},
                     {"start", a.starts[v]},
                     {"observed_points", c.viewPoints[v]},
                     {"rms_error", c.viewRms[v]},
                     {"rotation_vector", {p[0], p[1], p[2]}},
                     {"translation", {p[3], p[4], p[5]}},
                     {"standard_errors", errors}});
  }
  nlohmann::ordered_json correlations = nlohmann::ordered_json::array();
  // Writes the full square matrix. Names and rows are filled in the same loop, so entry [i][j]
  // belongs to parameters i and j of the "parameters" list.
  for (int i = 0; i < n; ++i) {
    names.push_back(JointParameterName(i));
    nlohmann::ordered_json row = nlohmann::ordered_json::array();
    for (int j = 0; j < n; ++j) row.push_back(c.Correlation(i, j));
    correlations.push_back(row);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Condition& k : a.conditions) list.push_back({{"name", k.name}, {"detail", k.detail}});
  return {{"calibrated", true},
          {"image_width", a.imageWidth},
          {"image_height", a.imageHeight},
          {"intrinsics", ByName(c.intrinsics.data())},
          {"standard_errors", ByName(c.standardErrors.data())},  // NaN (fixed, none) is written as null
          {"fixed", fixed},
          {"rms_error", c.rms},
          {"objective", c.objective},
          {"observed_points", c.observed},
          {"estimated_parameters", c.estimated},
          {"rank", c.rank},
          {"degrees_of_freedom", c.degreesOfFreedom},
          {"residual_variance", c.residualVariance},
          {"iterations", c.iterations},
          {"converged", c.converged},
          {"solve_seconds", c.seconds},
          {"views", views},
          {"parameters", names},
          {"correlations", correlations},
          {"conditions", list}};
}

std::string CameraFileProblem(const Options& o) {
  const std::string& path = o.cameraOut;
  // Naming a file that the same command reads or writes elsewhere is refused first, before the
  // file system is touched.
  if (std::string why = WriteClash(path, "the camera file",
                                   {{o.problemFile, "the problem file"},
                                    {o.traceFile, "the trace"},
                                    {o.targetsFile, "the targets' table"}});
      !why.empty())
    return why;
  struct stat status;
  // A path that does not exist yet passes. An existing directory or device is refused, because the
  // final rename is meant to replace an ordinary file.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return "not a regular file";
  std::string why;
  // Creating and removing a temporary file shows that the directory can be written, and leaves an
  // existing camera file as it is. On failure the helper has set the reason that is returned.
  const std::string name = Temporary(path, why);
  if (!name.empty()) std::remove(name.c_str());
  return why;
}

std::string WriteCameraFile(const std::string& path, const JointAnswer& a) {
  if (!a.calibration) return "no camera: the joint calibration gave none (" + a.why + ")";
  const JointCalibration& c = *a.calibration;
  const auto& k = c.intrinsics;
  std::vector<double> extrinsics;
  // Each pose becomes one row of six, rotation vector before translation, in the order of the
  // views.
  for (const Pose& p : c.poses) extrinsics.insert(extrinsics.end(), p.begin(), p.end());
  const std::string text = "%YAML:1.0\n---\nimage_width: " + std::to_string(a.imageWidth) +
                           "\nimage_height: " + std::to_string(a.imageHeight) + "\n" +
                           YamlMatrix("camera_matrix", 3, 3, {k[0], 0, k[2], 0, k[1], k[3], 0, 0, 1}) +
                           YamlMatrix("distortion_coefficients", 5, 1, {k[4], k[5], k[6], k[7], k[8]}) +
                           "avg_reprojection_error: " + YamlNumber(c.rms) + "\n" +
                           YamlMatrix("extrinsic_parameters", static_cast<int>(c.poses.size()), 6, extrinsics);
  std::string why;
  const std::string name = Temporary(path, why);
  if (name.empty()) return why;
  // The handle closes the file if the function is left early, for instance by an exception.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "w"), &std::fclose);
  bool written = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
  // Buffered data may reach the disk only on closing, so the result of fclose counts too. It
  // stands before the old value in the && so that the file is closed even after a short write;
  // release() prevents a second close.
  written = f && std::fclose(f.release()) == 0 && written;
  // The rename is tried only after a complete write and replaces the target in one step, so a
  // failed write leaves an earlier camera file intact.
  if (!written || std::rename(name.c_str(), path.c_str()) != 0) {
    // The message is built before the clean-up, since remove may change errno.
    why = std::string("cannot write: ") + std::strerror(errno);
    std::remove(name.c_str());
  }
  return why;
}
