// Resource, dialog and control ids of the patch program, shared by the
// resource script and both front ends. The buttons "開始" and "終了" are the
// system's ids 1 (IDOK) and 2 (IDCANCEL).
#pragma once

#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDD_PATCH_DIALOG 102
#define IDC_GROUP_TITLE 1000
#define IDC_DESCRIPTION 1001
#define IDC_VERSION_LINE 1002
#define IDC_COPYRIGHT_LINE 1003
#define IDM_ABOUTBOX 0x0010
