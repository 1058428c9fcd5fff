"""The program's camera model, for the scripts beside it.

A body point P goes to camera coordinates R P + t with R = Rz(gama) Ry(beta)
Rx(alfa) (radians, right-handed), and is seen at column fx Xc / Zc + cx and row
fy Yc / Zc + cy (pixels). The parameter order is the program's: fx, fy, alfa,
beta, gama, tx, ty, tz.
"""
import math

PARAMETERS = ("fx", "fy", "alfa", "beta", "gama", "tx", "ty", "tz")


def project(camera, center, x, y, z):
    """(column, row) of the body point (x, y, z); camera maps parameter names to values."""
    sa, ca = math.sin(camera["alfa"]), math.cos(camera["alfa"])
    sb, cb = math.sin(camera["beta"]), math.cos(camera["beta"])
    sg, cg = math.sin(camera["gama"]), math.cos(camera["gama"])
    xc = cg * cb * x + cg * sa * sb * y + cg * ca * sb * z - sg * ca * y + sa * sg * z + camera["tx"]
    yc = sg * cb * x + sg * sa * sb * y + sg * ca * sb * z + ca * cg * y - sa * cg * z + camera["ty"]
    zc = -sb * x + sa * cb * y + ca * cb * z + camera["tz"]
    return xc * camera["fx"] / zc + center[0], yc * camera["fy"] / zc + center[1]
