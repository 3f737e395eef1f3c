# The library's sources, relative to the project root: shared by the product
# build and the fuzz build, which replaces include/Stop.cpp with its own.
set(IBCC_CORE_SOURCES
  include/Stop.cpp
  include/ErrorLog.cpp
  include/Memory.cpp
  include/Utils.cpp
  include/LineReader.cpp
  include/Parallel.cpp
  include/SourceRecords.cpp
  include/TwoHalves.cpp
  include/distributions/Dist.cpp
  include/params/Parameters.cpp
  include/file/fdstreambuf.cpp
  include/file/errnofilebuf.cpp
  include/file/OutputTarget.cpp
  include/file/TemporaryFiles.cpp
  include/file/FileHandler.cpp
  ibcc.cpp
  ibcc_load.cpp
  ibcc_priors.cpp
  ibcc_updates.cpp
  ibcc_run.cpp
  cibcc.cpp
  sibcc.cpp
  paramdefs.cpp
  option_checks.cpp
)
