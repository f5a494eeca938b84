/* Version numbers shared by the resource scripts of the programs. */
#define QM_VERSION_NUMBERS 1, 0, 1, 2
#define QM_VERSION_TEXT "1.0.1.2"
#define QM_PRODUCT_NAME "Quillmere Client"
