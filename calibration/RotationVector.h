// The project's orientation, three angles with R = Rz(gama) * Ry(beta) *
// Rx(alfa), and the rotation vector that OpenCV and Ceres use for the same
// rotation: the axis times the angle of rotation about it (radians, right-handed).
#pragma once

#include <array>

// The rotation vector of the angles alfa, beta, gama; its length lies in [0, pi].
std::array<double, 3> RotationVectorOf(double alfa, double beta, double gama);

// alfa, beta, gama of the rotation vector, with beta in [-pi/2, pi/2] and alfa,
// gama in [-pi, pi]. (At beta = +-pi/2 only alfa - gama, or alfa + gama, is
// determined; gama is then 0.)
std::array<double, 3> AnglesOf(const std::array<double, 3>& rotation);
