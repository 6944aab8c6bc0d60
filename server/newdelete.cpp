// The process-wide operator new and delete go through the tracked allocator.
