"""The program's camera model, for the scripts beside it.

A body point P goes to camera coordinates R P + t with R = Rz(gama) Ry(beta)
Rx(alfa) (radians, right-handed), and is seen at column fx Xc / Zc + cx and row
fy Yc / Zc + cy (pixels). The parameter order is the program's: fx, fy, alfa,
beta, gama, tx, ty, tz.

A lens with distortion moves the normalised position (Xc / Zc, Yc / Zc) first,
in OpenCV's model: radial k1 r^2 + k2 r^4 + k3 r^6 and tangential p1, p2.

The joint calibration of several views gives each view's pose as a rotation
vector (axis times angle, as OpenCV's Rodrigues) and a translation.
"""
import math

PARAMETERS = ("fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz")
DISTORTION = ("k1", "k2", "p1", "p2", "k3")


def distort(x, y, d):
    """The normalised position (x, y) moved by the distortion d (names of DISTORTION to values)."""
    r2 = x * x + y * y
    radial = 1 + r2 * (d["k1"] + r2 * (d["k2"] + r2 * d["k3"]))
    return (x * radial + 2 * d["p1"] * x * y + d["p2"] * (r2 + 2 * x * x),
            y * radial + d["p1"] * (r2 + 2 * y * y) + 2 * d["p2"] * x * y)


def to_camera(camera, x, y, z):
    """Camera coordinates (Xc, Yc, Zc) of the body point: R P + t."""
    sa, ca = math.sin(camera["alfa"]), math.cos(camera["alfa"])
    sb, cb = math.sin(camera["beta"]), math.cos(camera["beta"])
    sg, cg = math.sin(camera["gama"]), math.cos(camera["gama"])
    xc = cg * cb * x + cg * sa * sb * y + cg * ca * sb * z - sg * ca * y + sa * sg * z + camera["tx"]
    yc = sg * cb * x + sg * sa * sb * y + sg * ca * sb * z + ca * cg * y - sa * cg * z + camera["ty"]
    zc = -sb * x + sa * cb * y + ca * cb * z + camera["tz"]
    return xc, yc, zc


def project(camera, center, x, y, z, distortion=None):
    """(column, row) of the body point (x, y, z); camera maps parameter names to values,
    distortion (optional) names of DISTORTION."""
    xc, yc, zc = to_camera(camera, x, y, z)
    if distortion:
        xd, yd = distort(xc / zc, yc / zc, distortion)
        return camera["fx"] * xd + center[0], camera["fy"] * yd + center[1]
    # The program's own order of operations, so that its targets reproduce to the bit.
    return xc * camera["fx"] / zc + center[0], yc * camera["fy"] / zc + center[1]


def rotate(vector, point):
    """The point turned by the rotation vector, by Rodrigues' formula."""
    angle = math.sqrt(sum(v * v for v in vector))
    if angle == 0:
        return tuple(point)
    k = [v / angle for v in vector]
    cross = (k[1] * point[2] - k[2] * point[1], k[2] * point[0] - k[0] * point[2], k[0] * point[1] - k[1] * point[0])
    dot = sum(a * b for a, b in zip(k, point))
    c, s = math.cos(angle), math.sin(angle)
    return tuple(point[i] * c + cross[i] * s + k[i] * dot * (1 - c) for i in range(3))


def project_view(intrinsics, rotation, translation, x, y, z):
    """(column, row) of the body point seen in a view of a joint calibration; intrinsics maps
    fx, fy, cx, cy and the names of DISTORTION to values."""
    xc, yc, zc = (a + b for a, b in zip(rotate(rotation, (x, y, z)), translation))
    xd, yd = distort(xc / zc, yc / zc, intrinsics)
    return intrinsics["fx"] * xd + intrinsics["cx"], intrinsics["fy"] * yd + intrinsics["cy"]
