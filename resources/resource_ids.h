// Names of the resources that the program looks up at run time. Plain #defines, so that the
// resource script (Project1.rc) and C++ can both include this file.
#ifndef QUORVANE_RESOURCES_RESOURCE_IDS_H
#define QUORVANE_RESOURCES_RESOURCE_IDS_H

// "MAINICON", an RT_GROUP_ICON with 16, 24, 32, 48, 72 and 256 px images:
// LoadImageW(instance, QUORVANE_RES_MAINICON, IMAGE_ICON, size, size, 0) picks the nearest size.
#define QUORVANE_RES_MAINICON L"MAINICON"

// "BACKGROUND", RT_RCDATA: the window's background picture, the bytes of a baseline JPEG of
// 521 x 300 pixels (FindResourceW, LoadResource, LockResource, SizeofResource).
#define QUORVANE_RES_BACKGROUND L"BACKGROUND"

#endif  // QUORVANE_RESOURCES_RESOURCE_IDS_H
