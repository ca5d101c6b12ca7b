// Resource ids of the patch program.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDD_PATCH_DIALOG 102
#define IDC_GROUP_TITLE 1000
#define IDC_DESCRIPTION 1001
#define IDC_VERSION_LINE 1002
#define IDC_COPYRIGHT_LINE 1003
#define IDM_ABOUTBOX 0x0010
