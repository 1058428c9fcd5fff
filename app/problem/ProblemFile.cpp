#include "app/problem/ProblemFile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/common/Output.h"
#include "calibration/Kalibrace.h"

namespace {

using nlohmann::json;

// Deeper documents are refused before they are built; a problem needs four levels.
constexpr int kMaxDepth = 16;
// Larger files are refused unread: kMaxProblemPoints points fit well within this.
constexpr long kMaxBytes = 64L << 20;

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

// "center", which the device takes as integers.
void ReadCenter(const json& doc, Problem& p) {
  if (!doc.contains("center")) throw Invalid{"\"center\" is missing"};
  const json& center = Object(doc, "center", "");
  RejectUnknown(center, "center: ", {"column", "row"});
  p.centerColumn = Field(center, "column", "center: ");
  p.centerRow = Field(center, "row", "center: ");
  for (double c : {p.centerColumn, p.centerRow})
    if (!(c > INT_MIN - 1.0 && c < INT_MAX + 1.0))
      throw Invalid{"center: must lie within " + std::to_string(INT_MIN) + " ... " + std::to_string(INT_MAX)};
}

// "points"; returns how many had a fractional position.
int ReadPoints(const json& doc, Problem& p) {
  if (!doc.contains("points")) throw Invalid{"\"points\" is missing"};
  const json& points = doc["points"];
  if (!points.is_array() || points.empty()) throw Invalid{"\"points\" must be a non-empty array"};
  if (points.size() > static_cast<std::size_t>(kMaxProblemPoints))
    throw Invalid{"\"points\" holds " + std::to_string(points.size()) + " points, more than the " +
                  std::to_string(kMaxProblemPoints) + " the device takes"};
  int fractional = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string where = "point " + std::to_string(i) + ": ";
    const json& q = points[i];
    if (!q.is_object()) throw Invalid{where + "must be an object with x, y, z, column and row"};
    RejectUnknown(q, where, {"x", "y", "z", "column", "row"});
    int rounded = 0;
    const double x = Field(q, "x", where), y = Field(q, "y", where), z = Field(q, "z", where);
    const double measuredColumn = Field(q, "column", where), measuredRow = Field(q, "row", where);
    const int column = Pixel(measuredColumn, where + "\"column\"", rounded);
    const int row = Pixel(measuredRow, where + "\"row\"", rounded);
    fractional += rounded > 0;
    p.points.push_back({x, y, z, column, row, measuredColumn, measuredRow});
  }
  if (ObservedCount(p) == 0)
    throw Invalid{"no point is observed (a point counts when its column and row are both above 0)"};
  return fractional;
}

// "bounds", each parameter's {lower, upper}; the optimizers' own where none is given.
void ReadBounds(const json& doc, Problem& p) {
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
}

// "connections", pairs of indices of two different points.
void ReadConnections(const json& doc, Problem& p) {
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

ProblemFile Build(const json& doc) {
  if (!doc.is_object()) throw Invalid{"the document must be an object with \"center\" and \"points\""};
  RejectUnknown(doc, "", {"center", "points", "bounds", "connections", "reference"});
  ProblemFile file;
  Problem& p = file.problem;
  ReadCenter(doc, p);
  if (doc.contains("reference")) {
    const double reference = Field(doc, "reference", "");
    if (!(reference >= 0)) throw Invalid{"\"reference\" must be an objective value of at least 0, got " + Shown(doc["reference"])};
    p.reference = reference;
  }
  file.rounded = ReadPoints(doc, p);
  ReadBounds(doc, p);
  ReadConnections(doc, p);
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

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string WithoutTag(const char* what) {
  const char* end = std::strstr(what, "] ");
  return end ? end + 2 : what;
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
    return name + ": not valid JSON: " + WithoutTag(e.what());
  } catch (const json::out_of_range& e) {
    return name + ": not a usable number: " + WithoutTag(e.what());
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
