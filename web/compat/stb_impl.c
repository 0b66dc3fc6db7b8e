/* The stb libraries' code for the browser build (the desktop links Debian's libstb instead).
   The game reads only PNG images (and Ogg Vorbis sounds, below). */
#define STBI_ONLY_PNG
#define STBI_NO_STDIO_WRITE_TGA
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
/* The game's sounds are Ogg Vorbis, decoded in memory. */
#define STB_VORBIS_NO_STDIO
#include <stb_vorbis.h>
