// Export macro of core.dll: dllexport while building core, dllimport for users.
#pragma once

#ifdef CORE_BUILD
#define CORE_API __declspec(dllexport)
#else
#define CORE_API __declspec(dllimport)
#endif
