// Resource and control ids of the installer program, shared by the resource
// script, the Win32 dialog procedures and the portable flow controllers.
#ifndef QUORREL_UI_RESOURCE_H
#define QUORREL_UI_RESOURCE_H

#ifndef IDC_STATIC
#define IDC_STATIC              (-1)
#endif

#define IDD_ABOUTBOX            100
#define IDS_ABOUTBOX            101
#define IDD_SETUP_DIALOG        102
#define IDR_MAINFRAME           128
#define IDD_CONFIG_DIALOG       135
#define IDB_LOGO                141

// Installation dialog (template 135)
#define IDC_OS_WIN10            1002
#define IDC_OS_WINXP            1003
#define IDC_OS_WIN2003          1004
#define IDC_OS_VISTA            1005
#define IDC_OS_WIN7             1006
#define IDC_OS_WIN8             1007
#define IDC_OS_TEXT             1008
#define IDC_KIND_SERIAL         1009
#define IDC_KIND_PRINTER        1010
#define IDC_MODEL_RIZ58         1011
#define IDC_MODEL_RIZ58C        1012
#define IDC_MODEL_REV80         1013
#define IDC_MODEL_REV80C        1014
#define IDC_MODEL_DUV90         1015
#define IDC_MODEL_VUR76         1016
#define IDC_MODEL_VUR76C        1017
#define IDC_SET_DEFAULT         1018
#define IDC_INSTALL             1019
#define IDC_EXIT                1020
#define IDC_GROUP_OS            1022
#define IDC_GROUP_KIND          1023
#define IDC_GROUP_MODEL         1024
#define IDC_GROUP_USB           1025
#define IDC_CHECK_USB           1027
#define IDC_REMARK              1030
#define IDC_INTERFACE_LABEL     1033
#define IDC_IF_USB              1034
#define IDC_IF_OTHER            1035
#define IDC_USB_PORT            1039

// Main dialog (template 102)
#define IDC_BANNER              1026

// System menu command of the About item
#define IDM_ABOUTBOX            0x0010

#endif
