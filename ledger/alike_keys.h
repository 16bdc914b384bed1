#pragma once

#include <QString>

/// How a file key reads whichever of the phone's connections wrote it. The file service names a recent
/// iPhone by its UDID ("00008120-001A45813E9B401E"), the camera connection (PTP) by its USB serial, the
/// same digits without the dash; and the group a file key ends with is made from the folder that
/// connection shows ("/DCIM/100APPLE" against PTP's month folders). So the phone's id is written without
/// that dash, and the group left out: what remains (phone, name, size, capture second) names the same
/// original on both. Empty for a text that is not a file key.
QString alikeFileKey(const QString& key);
