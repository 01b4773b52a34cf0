@echo off
rem Uses delay the way scripts do. The first argument is the program.
%1 1
echo after a wait: %errorlevel%
%1 2>nul
if errorlevel 1 echo without an argument: errorlevel 1
for /L %%i in (1,1,3) do %1 0 && echo loop %%i: done
