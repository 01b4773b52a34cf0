@echo off
rem Waits as a script does that runs with nobody at the keyboard. The first
rem argument is the program; given a second, "start", it starts the program
rem with start /b, in no console window of its own, and waits for its end.
if "%2"=="start" (start "" /b /wait %1 2) else (%1 2)
echo waited: %errorlevel%
