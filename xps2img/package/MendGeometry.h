#pragma once

#include <string>

// Repairs of path geometry that MuPDF 1.21 loops on forever, each reading the
// text as MuPDF's source/xps/xps-path.c does (Mend.h applies them to markup).
namespace xps2img {

// Abbreviated path data (Data, Clip, Figures). MuPDF repeats the last command
// for every number that follows it and never advances when too few numbers
// remain (also after Z): the data is cut before those numbers, so the path is
// drawn as far as it goes. A rotation angle whose size MuPDF's
// subtract-360-until-small loop cannot reduce (1e10, infinity) is reduced here.
// Returns whether the text changed.
bool mendPathData(std::string& data);

// Points of a PolyLineSegment, PolyBezierSegment or PolyQuadraticBezierSegment:
// cut where a number cannot be read, since MuPDF would stop there and loop.
bool mendPoints(std::string& points);

// A single angle (ArcSegment's RotationAngle), as above.
bool mendAngle(std::string& angle);

// Whether abbreviated geometry draws any segment, read as mendPathData reads
// it. Numbers repeating a move count as segments: whether MuPDF moves or
// draws lines with them, the path is then not empty.
bool hasSegment(const std::string& data);

} // namespace xps2img
