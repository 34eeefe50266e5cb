#!/bin/sh
# Stands in for the compiler proper and dies of SIGKILL at once.
kill -KILL $$
