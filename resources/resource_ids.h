// Resource ids shared by the resource script and the code that loads the resources.
// Plain defines: the resource compiler reads this file too.
#pragma once

#define IDI_APP 128

// Images, resource type "PNG".
#define IDR_PNG_CLOSE 208
#define IDR_PNG_MINIMISE 209
#define IDR_PNG_LOGO 210
#define IDR_PNG_TRACK 211
#define IDR_PNG_FILL 212
#define IDR_PNG_HELP_FACE 213
#define IDR_PNG_CLOSE_FACE 214

#define IDD_MAINDLG 309
