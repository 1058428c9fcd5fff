#include "app/problem/ProblemFile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <optional>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/common/Format.h"
#include "app/common/Output.h"
#include "calibration/JointCalibration.h"
#include "calibration/Kalibrace.h"

namespace {

using nlohmann::json;

// Deeper documents are refused before they are built; a problem needs four levels.
constexpr int kMaxDepth = 16;
// Larger files are refused unread: kMaxProblemPoints points fit well within this.
constexpr long kMaxBytes = 64L << 20;
// Wider or higher images are refused: no sensor comes near.
constexpr int kMaxImageSide = 1 << 20;

// A message without the file name; the reader puts the name in front.
struct Invalid {
  std::string message;
};

struct TooDeep {};
struct Duplicate {
  std::string key;
};

// A value as JSON text (control characters escaped), cut short so that a
// message stays one readable line.
std::string Shown(const json& v) {
  const std::string text = v.dump();
  return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

std::string Quoted(const std::string& key) { return Shown(json(key)); }

std::string Listed(std::initializer_list<const char*> names) {
  std::string list;
  for (const char* n : names) list += (list.empty() ? "" : ", ") + std::string(n);
  return list;
}

void RejectUnknown(const json& object, const std::string& where, std::initializer_list<const char*> known) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool found = false;
    for (const char* k : known) found = found || it.key() == k;
    if (!found)
      throw Invalid{where + Quoted(it.key()) + " is not a known field (" + Listed(known) + ")"};
  }
}

const json& Object(const json& parent, const char* key, const std::string& where) {
  const json& v = parent.at(key);
  if (!v.is_object()) throw Invalid{where + Quoted(key) + " must be an object"};
  return v;
}

// The parser refuses numbers beyond the doubles, so every number is finite.
double Number(const json& v, const std::string& what) {
  if (!v.is_number()) throw Invalid{what + " must be a number, got " + Shown(v)};
  return v.get<double>();
}

double Field(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) throw Invalid{where + Quoted(key) + " is missing"};
  return Number(object[key], where + Quoted(key));
}

// A whole pixel from a number of pixels; fractional values are rounded.
int Pixel(double v, const std::string& what, int& rounded) {
  const double r = std::round(v);
  if (r < INT_MIN || r > INT_MAX)
    throw Invalid{what + " must lie within " + std::to_string(INT_MIN) + " ... " + std::to_string(INT_MAX)};
  if (r != v) ++rounded;
  return static_cast<int>(r);
}

void ReadCenter(const json& doc, Problem& p) {
  if (!doc.contains("center")) throw Invalid{"\"center\" is missing"};
  const json& center = Object(doc, "center", "");
  RejectUnknown(center, "center: ", {"column", "row"});
  p.centerColumn = Field(center, "column", "center: ");
  p.centerRow = Field(center, "row", "center: ");
  // The device takes the centre as integers.
  for (double c : {p.centerColumn, p.centerRow})
    if (!(c > INT_MIN - 1.0 && c < INT_MAX + 1.0))
      throw Invalid{"center: must lie within " + std::to_string(INT_MIN) + " ... " + std::to_string(INT_MAX)};
}

std::optional<double> Reference(const json& object, const std::string& where) {
  if (!object.contains("reference")) return std::nullopt;
  const double reference = Field(object, "reference", where);
  if (!(reference >= 0))
    throw Invalid{where + "\"reference\" must be an objective value of at least 0, got " + Shown(object["reference"])};
  return reference;
}

const json& Points(const json& doc) {
  if (!doc.contains("points")) throw Invalid{"\"points\" is missing"};
  const json& points = doc["points"];
  if (!points.is_array() || points.empty()) throw Invalid{"\"points\" must be a non-empty array"};
  if (points.size() > static_cast<std::size_t>(kMaxProblemPoints))
    throw Invalid{"\"points\" holds " + std::to_string(points.size()) + " points, more than the " +
                  std::to_string(kMaxProblemPoints) + " the device takes"};
  return points;
}

// The observed position of a point, rounded to whole pixels for the device,
// with `rounded` counting it when it was fractional.
void Observe(const json& q, const std::string& where, ProblemPoint& point, int& rounded) {
  const double measuredColumn = Field(q, "column", where), measuredRow = Field(q, "row", where);
  int fractional = 0;
  point.column = Pixel(measuredColumn, where + "\"column\"", fractional);
  point.row = Pixel(measuredRow, where + "\"row\"", fractional);
  point.measuredColumn = measuredColumn;
  point.measuredRow = measuredRow;
  rounded += fractional > 0;
}

void ReadBoundsAndConnections(const json& doc, Problem& p) {
  for (int j = 0; j < 8; ++j) p.bounds[j] = {Kalibrace::kBounds[j][0], Kalibrace::kBounds[j][1]};
  if (doc.contains("bounds")) {
    const json& bounds = Object(doc, "bounds", "");
    for (auto it = bounds.begin(); it != bounds.end(); ++it) {
      int j = 0;
      while (j < 8 && it.key() != Kalibrace::kParameterNames[j]) ++j;
      if (j == 8)
        throw Invalid{"bounds: " + Quoted(it.key()) +
                      " is not a parameter (fx, fy, alfa, beta, gama, tx, ty, tz)"};
      const std::string where = "bounds: " + Quoted(it.key());
      const json& pair = it.value();
      if (!pair.is_array() || pair.size() != 2) throw Invalid{where + " must be [lower, upper]"};
      const double lower = Number(pair[0], where + " lower"), upper = Number(pair[1], where + " upper");
      if (!(lower < upper))
        throw Invalid{where + ": the lower bound " + Shown(pair[0]) + " is not below the upper bound " +
                      Shown(pair[1])};
      p.bounds[j] = {lower, upper};
    }
  }

  if (doc.contains("connections")) {
    const json& connections = doc["connections"];
    if (!connections.is_array()) throw Invalid{"\"connections\" must be an array of [i, j] pairs"};
    for (std::size_t k = 0; k < connections.size(); ++k) {
      const std::string where = "connection " + std::to_string(k) + ": ";
      const json& c = connections[k];
      if (!c.is_array() || c.size() != 2 || !c[0].is_number_integer() || !c[1].is_number_integer())
        throw Invalid{where + "must be a pair of point indices, got " + Shown(c)};
      const long long i = c[0].get<long long>(), j = c[1].get<long long>();
      const long long n = static_cast<long long>(p.points.size());
      if (i < 0 || i >= n || j < 0 || j >= n || i == j)
        throw Invalid{where + "must join two different points of 0 ... " + std::to_string(n - 1) + ", got " +
                      c.dump()};
      p.connections.push_back({static_cast<int>(i), static_cast<int>(j)});
    }
  }
}

std::optional<std::array<int, 2>> Image(const json& doc) {
  if (!doc.contains("image")) return std::nullopt;
  const json& image = Object(doc, "image", "");
  RejectUnknown(image, "image: ", {"width", "height"});
  std::array<int, 2> size;
  for (int k = 0; k < 2; ++k) {
    const char* key = k ? "height" : "width";
    const double v = Field(image, key, "image: ");
    if (!(v >= 1 && v <= kMaxImageSide && v == std::floor(v)))
      throw Invalid{"image: " + Quoted(key) + " must be a whole number of pixels, 1 ... " +
                    std::to_string(kMaxImageSide) + ", got " + Shown(image[key])};
    size[k] = static_cast<int>(v);
  }
  return size;
}

// How messages name a view: its index, and its name where it has one.
std::string ViewName(std::size_t v, const std::string& name) {
  return "view " + std::to_string(v) + (name.empty() ? "" : " (" + Quoted(name) + ")") + ": ";
}

// The least of 1 + 3 k1 s + 5 k2 s^2 + 7 k3 s^3, the derivative of the radial
// map r (1 + k1 r^2 + k2 r^4 + k3 r^6) at s = r^2, over s in [0, most], and where:
// at an end or where its own derivative, 3 k1 + 10 k2 s + 21 k3 s^2, is 0.
std::array<double, 2> LeastRadialSlope(double k1, double k2, double k3, double most) {
  const auto slope = [&](double s) { return 1 + s * (3 * k1 + s * (5 * k2 + s * 7 * k3)); };
  std::vector<double> at{0, most};
  const double a = 21 * k3, b = 10 * k2, c = 3 * k1;
  if (a == 0) {
    if (b != 0) at.push_back(-c / b);
  } else if (const double d = b * b - 4 * a * c; d >= 0) {
    at.push_back((-b + std::sqrt(d)) / (2 * a));
    at.push_back((-b - std::sqrt(d)) / (2 * a));
  }
  std::array<double, 2> least{slope(0), 0};
  for (double s : at)
    if (s >= 0 && s <= most && slope(s) < least[0]) least = {slope(s), s};
  return least;
}

// "distortion": the coefficients k1, k2, p1, p2, k3; 0 where not given.
void ReadDistortion(const json& doc, MultiView& m) {
  m.distortion.fill(0);
  if (doc.contains("distortion")) {
    const json& d = Object(doc, "distortion", "");
    RejectUnknown(d, "distortion: ", {"k1", "k2", "p1", "p2", "k3"});
    for (int k = 0; k < 5; ++k)
      if (d.contains(kIntrinsicNames[4 + k])) m.distortion[k] = Field(d, kIntrinsicNames[4 + k], "distortion: ");
  }
}

// "fixed": the intrinsics the joint calibration keeps as given.
void ReadFixed(const json& doc, MultiView& m) {
  m.fixed.fill(false);
  if (doc.contains("fixed")) {
    const json& fixed = doc["fixed"];
    const std::string names = "fx, fy, cx, cy, k1, k2, p1, p2, k3";
    if (!fixed.is_array()) throw Invalid{"\"fixed\" must be an array of names among " + names};
    for (const json& name : fixed) {
      int j = 0;
      while (j < kIntrinsicCount && !(name.is_string() && name.get<std::string>() == kIntrinsicNames[j])) ++j;
      if (j == kIntrinsicCount) throw Invalid{"fixed: " + Shown(name) + " is not one of " + names};
      if (m.fixed[j]) throw Invalid{"fixed: " + Shown(name) + " is listed twice"};
      m.fixed[j] = true;
    }
  }
}

// The radial map must not fold back within the image for any focal length
// the bounds allow: up to the image's farthest corner from the centre, in
// normalised coordinates at the lower focal bounds.
void CheckRadialDistortion(const Problem& p, const MultiView& m) {
  const double k1 = m.distortion[0], k2 = m.distortion[1], k3 = m.distortion[4];
  if (k1 != 0 || k2 != 0 || k3 != 0) {
    const double fx = p.bounds[0][0], fy = p.bounds[1][0];
    if (!(fx > 0 && fy > 0))
      throw Invalid{"distortion: radial coefficients other than 0 need lower bounds of fx and fy above 0, which "
                    "limit the image's extent in normalised coordinates"};
    const double dx = std::max(std::fabs(p.centerColumn), std::fabs(m.imageWidth - p.centerColumn)) / fx;
    const double dy = std::max(std::fabs(p.centerRow), std::fabs(m.imageHeight - p.centerRow)) / fy;
    const double most = dx * dx + dy * dy;
    const auto [slope, at] = LeastRadialSlope(k1, k2, k3, most);
    if (!(slope > 0))
      throw Invalid{"distortion: k1 " + Brief(k1) + ", k2 " + Brief(k2) + ", k3 " + Brief(k3) +
                    " fold the radial distortion back within the image: its slope 1 + 3 k1 r^2 + 5 k2 r^4 + "
                    "7 k3 r^6 is " + Brief(slope) + " at r = " + Brief(std::sqrt(at)) + ", and the image reaches r = " +
                    Brief(std::sqrt(most)) + " at the lower focal bounds fx " + Brief(fx) + ", fy " + Brief(fy) +
                    " (change the coefficients or raise those bounds)"};
  }
}

// View v of "views": its name, reference and observed positions of the body's `points`.
View ReadView(const json& view, std::size_t v, const json& points, const Problem& p) {
  View w;
  if (!view.is_object()) throw Invalid{"view " + std::to_string(v) + ": must be an object with \"observed\""};
  RejectUnknown(view, "view " + std::to_string(v) + ": ", {"name", "observed", "reference"});
  if (view.contains("name")) {
    if (!view["name"].is_string())
      throw Invalid{"view " + std::to_string(v) + ": \"name\" must be a string, got " + Shown(view["name"])};
    w.name = view["name"].get<std::string>();
  }
  const std::string where = ViewName(v, w.name);
  w.reference = Reference(view, where);
  if (!view.contains("observed")) throw Invalid{where + "\"observed\" is missing"};
  const json& observed = view["observed"];
  if (!observed.is_array()) throw Invalid{where + "\"observed\" must be an array of {column, row}"};
  if (observed.size() != points.size())
    throw Invalid{where + "\"observed\" holds " + std::to_string(observed.size()) + " positions for the " +
                  std::to_string(points.size()) + " points of the body: a view of another body"};
  w.points = p.points;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const std::string at = where + "point " + std::to_string(i) + ": ";
    if (!observed[i].is_object()) throw Invalid{at + "must be an object with column and row"};
    RejectUnknown(observed[i], at, {"column", "row"});
    Observe(observed[i], at, w.points[i], w.rounded);
  }
  int seen = 0;
  for (const ProblemPoint& q : w.points) seen += IsObserved(q);
  if (seen < kMinViewPoints)
    throw Invalid{where + std::to_string(seen) + " observed point" + (seen == 1 ? "" : "s") + ", fewer than the " +
                  std::to_string(kMinViewPoints) +
                  " a view needs (8 equations for its pose and the focal lengths that its own run fits)"};
  return w;
}

void ReadViews(const json& doc, ProblemFile& file) {
  Problem& p = file.problem;
  MultiView& m = file.views.emplace();
  const json& points = Points(doc);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string where = "point " + std::to_string(i) + ": ";
    const json& q = points[i];
    if (!q.is_object()) throw Invalid{where + "must be an object with x, y and z"};
    RejectUnknown(q, where, {"x", "y", "z"});
    p.points.push_back({Field(q, "x", where), Field(q, "y", where), Field(q, "z", where), 0, 0});
  }
  ReadBoundsAndConnections(doc, p);

  const std::optional<std::array<int, 2>> image = Image(doc);
  if (!image) throw Invalid{"\"image\" is missing (a file with \"views\" gives the image's width and height)"};
  m.imageWidth = (*image)[0];
  m.imageHeight = (*image)[1];

  ReadDistortion(doc, m);
  ReadFixed(doc, m);
  CheckRadialDistortion(p, m);

  const json& views = doc["views"];
  if (!views.is_array() || views.empty()) throw Invalid{"\"views\" must be a non-empty array of views"};
  for (std::size_t v = 0; v < views.size(); ++v) m.views.push_back(ReadView(views[v], v, points, p));
}

ProblemFile Build(const json& doc) {
  if (!doc.is_object()) throw Invalid{"the document must be an object with \"center\" and \"points\""};
  ProblemFile file;
  Problem& p = file.problem;
  if (doc.contains("views")) {
    RejectUnknown(doc, "", {"center", "image", "points", "views", "bounds", "distortion", "fixed", "connections"});
    ReadCenter(doc, p);
    ReadViews(doc, file);
    return file;
  }
  RejectUnknown(doc, "", {"center", "points", "bounds", "connections", "reference", "image"});
  ReadCenter(doc, p);
  p.reference = Reference(doc, "");
  Image(doc);
  const json& points = Points(doc);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string where = "point " + std::to_string(i) + ": ";
    const json& q = points[i];
    if (!q.is_object()) throw Invalid{where + "must be an object with x, y, z, column and row"};
    RejectUnknown(q, where, {"x", "y", "z", "column", "row"});
    ProblemPoint& point = p.points.emplace_back(ProblemPoint{Field(q, "x", where), Field(q, "y", where),
                                                             Field(q, "z", where), 0, 0});
    Observe(q, where, point, file.rounded);
  }
  if (ObservedCount(p) == 0)
    throw Invalid{"no point is observed (a point counts when its column and row are both above 0)"};
  ReadBoundsAndConnections(doc, p);
  return file;
}

// Builds the document as json::parse does, refusing deep nesting and repeated
// keys as it reads: the parser itself would keep one of two equal keys and drop
// the other without a word. (json::parse with a callback could check the same,
// but its parser scans the enclosing array after every element, which is
// quadratic in the points.)
class Reader : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  explicit Reader(json& doc) : Base(doc) {}
  bool start_object(std::size_t n) {
    Deeper();
    keys.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    --depth;
    keys.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    Deeper();
    return Base::start_array(n);
  }
  bool end_array() {
    --depth;
    return Base::end_array();
  }
  bool key(std::string& k) {
    if (!keys.back().insert(k).second) throw Duplicate{k};
    return Base::key(k);
  }

 private:
  void Deeper() {
    if (++depth > kMaxDepth) throw TooDeep{};
  }
  int depth = 0;
  // The keys of every object being read, innermost last.
  std::vector<std::set<std::string>> keys;
};

// A message of the JSON library, without the tag it starts with
// ("[json.exception.parse_error.101] "), each token it quotes ('...') cut
// to 40 bytes saying how long it was, the whole held to 300, and escaped,
// so that a 100,000-digit number or a string that never ends keeps the message
// one readable line.
std::string LibraryMessage(const char* what) {
  const char* tag = std::strstr(what, "] ");
  const std::string text = tag ? tag + 2 : what;
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t open = text.find('\'', i);
    const std::size_t close = open == std::string::npos ? open : text.find('\'', open + 1);
    if (close == std::string::npos) {
      shown += text.substr(i);
      break;
    }
    const std::size_t length = close - open - 1;
    shown += text.substr(i, open + 1 - i);
    shown += length <= 40 ? text.substr(open + 1, length + 1)
                          : text.substr(open + 1, 37) + "...' (" + std::to_string(length) + " characters)";
    i = close + 1;
  }
  if (shown.size() > 300) shown = shown.substr(0, 297) + "...";
  return Printable(shown);
}

}  // namespace

std::variant<ProblemFile, std::string> ParseProblem(const std::string& text, const std::string& name) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return name + ": the file is empty";
  // The parser would end the document at the first NUL byte and ignore the rest.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
    return name + ": a NUL byte at offset " + std::to_string(nul) + ": not a JSON text file";
  try {
    json doc;
    Reader reader(doc);
    json::sax_parse(text, &reader);
    return Build(doc);
  } catch (const Duplicate& e) {
    return name + ": the field " + Quoted(e.key) + " appears twice in one object";
  } catch (const TooDeep&) {
    return name + ": nested more than " + std::to_string(kMaxDepth) + " levels deep";
  } catch (const json::parse_error& e) {
    return name + ": not valid JSON: " + LibraryMessage(e.what());
  } catch (const json::out_of_range& e) {
    return name + ": not a usable number: " + LibraryMessage(e.what());
  } catch (const Invalid& e) {
    return name + ": " + e.message;
  }
}

std::variant<ProblemFile, std::string> ReadProblemFile(const std::string& path) {
  const std::string name = Printable(path);
  // Anything but a regular file (a directory, a pipe, a device) could block or never end.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return name + ": cannot open: " + std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return name + ": not a regular file";
  const std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return name + ": cannot open: " + std::strerror(errno);
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
    text.append(buffer, n);
    if (static_cast<long>(text.size()) > kMaxBytes)
      return name + ": larger than " + std::to_string(kMaxBytes >> 20) + " MiB";
  }
  if (std::ferror(f.get())) return name + ": cannot read: " + std::strerror(errno);
  return ParseProblem(text, name);
}

Problem ViewProblem(const ProblemFile& file, int view) {
  if (!file.views) return file.problem;
  Problem p = file.problem;
  p.points = file.views->views[view].points;
  p.reference = file.views->views[view].reference;
  return p;
}

int RoundedPositions(const ProblemFile& file, int view) {
  return file.views ? file.views->views[view].rounded : file.rounded;
}
